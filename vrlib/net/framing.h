// Packet boundaries in a TCP byte stream. State and exit packets delimit
// themselves (their counts give their length); application packets carry a
// 4-byte length in front (host byte order) on the TCP path only, since their
// content says nothing about their end. Shared by the runtime and the relay,
// so it depends on nothing of the runtime.
#ifndef ZOZO_NET_FRAMING_H
#define ZOZO_NET_FRAMING_H

#include <cstddef>
#include <cstdint>
#include <vector>

namespace zozo::net {

enum class Framing {
    State,          // library channel: state and exit packets back to back
    LengthPrefixed, // application channel: uint32 length, then the packet
};

constexpr size_t kLengthPrefix = 4;

// Length of the state or exit packet at the front of `bytes`: > 0 when the
// whole length is known from the bytes there (the packet itself may still be
// incomplete), 0 when more bytes are needed to know it, -1 for a type that
// no packet of ours has (the stream cannot be followed past it).
long statePacketLength(const uint8_t *bytes, size_t available);

// Collects the bytes read from one stream and cuts them into packets.
class StreamFramer {
  public:
    enum class Cut {
        NeedMore,  // no whole packet yet
        Packet,    // packet() / packetSize() hold one packet (without prefix)
        Oversized, // a packet larger than the limit was announced; it is skipped
        Corrupt,   // the stream cannot be followed (unknown type); buffer dropped
    };

    StreamFramer(Framing framing, size_t maxPacket) : m_framing(framing), m_max(maxPacket) {}

    // Space to read into (at least `bytes`), then commit what was read.
    uint8_t *reserve(size_t bytes);
    void commit(size_t bytes);
    void push(const uint8_t *bytes, size_t count);

    // Cuts the next packet; the one returned before is released first.
    Cut next();
    const uint8_t *packet() const { return m_buffer.data() + m_packetStart; }
    size_t packetSize() const { return m_packetSize; }
    size_t announced() const { return m_announced; } // size of the last oversized packet
    size_t buffered() const { return m_end - m_start; }

  private:
    void compact();

    Framing m_framing;
    size_t m_max;
    std::vector<uint8_t> m_buffer;
    size_t m_start = 0;       // first unread byte
    size_t m_end = 0;         // end of the bytes read
    size_t m_skip = 0;        // bytes of an oversized packet still to drop
    size_t m_packetStart = 0; // the packet handed out by next()
    size_t m_packetSize = 0;
    size_t m_announced = 0;
};

// Appends one application packet with its length prefix to a byte queue.
void appendLengthPrefixed(std::vector<uint8_t> *queue, const uint8_t *packet, size_t size);

} // namespace zozo::net

#endif
