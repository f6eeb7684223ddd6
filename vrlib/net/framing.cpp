// Cutting a TCP byte stream into packets; see framing.h.
#include "net/framing.h"

#include <algorithm>
#include <cstring>

namespace zozo::net {

namespace {
constexpr size_t kIdAndType = 9; // 8-byte id, 1-byte type
constexpr size_t kSensorBytes = 24;
} // namespace

// Returns 0 while more bytes are needed, -1 for an unknown packet type, otherwise the whole
// packet's length.
long statePacketLength(const uint8_t *bytes, size_t available)
{
    if (available < kIdAndType)
        return 0;
    const uint8_t type = bytes[8];
    // Type 2 has no body beyond the id and the type byte.
    if (type == 2)
        return static_cast<long>(kIdAndType);
    if (type != 1)
        return -1;
    // id, type, sensor count, sensors, button count, buttons, valuator count, valuators
    size_t at = kIdAndType;
    if (available < at + 1)
        return 0;
    // Each count byte is followed by that many entries: 24 bytes per sensor, one byte per button
    // or valuator. For example, 2 sensors, 3 buttons and no valuators give 9 + 1 + 48 + 1 + 3 + 1
    // + 0 = 63.
    at += 1 + kSensorBytes * bytes[at];
    if (available < at + 1)
        return 0;
    at += 1 + bytes[at];
    if (available < at + 1)
        return 0;
    at += 1 + bytes[at];
    return static_cast<long>(at);
}

uint8_t *StreamFramer::reserve(size_t bytes)
{
    // Compacting first reuses the space freed at the front; the returned pointer holds only until
    // the next reserve or push, since resize may move the buffer.
    compact();
    if (m_buffer.size() < m_end + bytes)
        m_buffer.resize(m_end + bytes);
    return m_buffer.data() + m_end;
}

void StreamFramer::commit(size_t bytes) { m_end += bytes; }

void StreamFramer::push(const uint8_t *bytes, size_t count)
{
    std::memcpy(reserve(count), bytes, count);
    commit(count);
}

void StreamFramer::compact()
{
    if (m_start == 0)
        return;
    std::memmove(m_buffer.data(), m_buffer.data() + m_start, m_end - m_start);
    m_end -= m_start;
    m_start = 0;
    // Moving the data invalidates any packet handed out earlier, so its position and size are
    // cleared.
    m_packetStart = 0;
    m_packetSize = 0;
}

StreamFramer::Cut StreamFramer::next()
{
    m_packetSize = 0;
    // The rest of an oversized packet is dropped as it arrives.
    if (m_skip > 0) {
        size_t drop = std::min(m_skip, m_end - m_start);
        m_start += drop;
        m_skip -= drop;
        if (m_skip > 0)
            return Cut::NeedMore;
    }
    const uint8_t *front = m_buffer.data() + m_start;
    const size_t available = m_end - m_start;
    size_t header = 0;
    size_t size = 0;
    if (m_framing == Framing::State) {
        long length = statePacketLength(front, available);
        if (length < 0) {
            // A stream of unknown type cannot be resynchronised, so everything buffered is
            // dropped.
            m_start = m_end = 0;
            return Cut::Corrupt;
        }
        if (length == 0)
            return Cut::NeedMore;
        size = static_cast<size_t>(length);
    } else {
        if (available < kLengthPrefix)
            return Cut::NeedMore;
        uint32_t length = 0;
        // The prefix is read in this machine's byte order, the same form appendLengthPrefixed
        // writes.
        std::memcpy(&length, front, kLengthPrefix);
        header = kLengthPrefix;
        size = length;
    }
    // An oversized packet is skipped across calls, header included, with its announced size kept
    // in m_announced.
    if (size > m_max) {
        m_announced = size;
        m_skip = header + size;
        size_t drop = std::min(m_skip, available);
        m_start += drop;
        m_skip -= drop;
        return Cut::Oversized;
    }
    if (available < header + size)
        return Cut::NeedMore;
    m_packetStart = m_start + header;
    m_packetSize = size;
    m_start += header + size;
    return Cut::Packet;
}

void appendLengthPrefixed(std::vector<uint8_t> *queue, const uint8_t *packet, size_t size)
{
    // The size is written as a 32-bit count in this machine's byte order, which next() reads back.
    const uint32_t length = static_cast<uint32_t>(size);
    const uint8_t *prefix = reinterpret_cast<const uint8_t *>(&length);
    queue->insert(queue->end(), prefix, prefix + kLengthPrefix);
    queue->insert(queue->end(), packet, packet + size);
}

} // namespace zozo::net
