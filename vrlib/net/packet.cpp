// Building and reading the packets of the networked users.
#include "net/packet.h"

#include "zozo_core.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace zozo::net {

namespace {

// Reads fields in order from a received packet. The first read past the end
// prints the underflow message once and marks the packet short; later reads
// give nothing.
class PacketReader {
  public:
    // The reader keeps only a pointer to the bytes, so they must outlive it; nothing is copied
    // until get is called.
    PacketReader(const uint8_t *bytes, size_t length) : m_bytes(bytes), m_length(length) {}
    bool get(void *out, size_t bytes)
    {
        // m_at never passes m_length, so the subtraction cannot wrap. Once the packet is short,
        // every later read fails even if it would fit, so a caller that tests only its last read
        // still sees the packet as short.
        if (m_short || bytes > m_length - m_at) {
            if (!m_short)
                ZOZOFPrintf(stderr, "VURE ERROR (ZOZONetPacketGet): Packet underflow\n");
            m_short = true;
            return false;
        }
        // A null out, as skip passes, moves past the bytes without copying them.
        if (out)
            std::memcpy(out, m_bytes + m_at, bytes);
        m_at += bytes;
        return true;
    }
    bool skip(size_t bytes) { return get(nullptr, bytes); }
    bool getByte(uint8_t *out) { return get(out, 1); }

  private:
    const uint8_t *m_bytes;
    size_t m_length;
    size_t m_at = 0;
    bool m_short = false;
};

uint32_t clampCount(uint32_t count, uint32_t limit) { return std::min(count, limit); }

} // namespace

void PacketWriter::add(const void *data, size_t bytes)
{
    // m_size never passes kMaxLibPacket, so the room left is exact. A dropped field leaves m_size
    // unchanged, so a later, smaller field lands right after the last one that fit.
    if (bytes > kMaxLibPacket - m_size) {
        ZOZOFPrintf(stderr, "VURE ERROR (ZOZONetPacketAdd): Packet overflow\n");
        return;
    }
    std::memcpy(m_bytes + m_size, data, bytes);
    m_size += bytes;
}

ParseResult parseLibPacket(const uint8_t *bytes, size_t length, LibPacket *out)
{
    *out = LibPacket{};
    PacketReader in(bytes, length);
    // A packet too short for the id and the type byte is Malformed before its type is known.
    if (!in.get(&out->id, kIdBytes) || !in.getByte(&out->type))
        return ParseResult::Malformed;
    // An exit packet needs nothing after its type, and any further bytes are ignored.
    if (out->type == kExitPacket)
        return ParseResult::Exit;
    if (out->type != kStatePacket)
        return ParseResult::Unknown;

    uint8_t count = 0;
    if (!in.getByte(&count))
        return ParseResult::Malformed;
    // The announced count is kept even above ZOZO_MAX_SENSORS. The extra entries are skipped
    // rather than stored, so the button count that follows is read at the right offset. For
    // example, a count of 40 stores 32 poses and skips 8.
    out->num_sensors = count;
    for (uint32_t i = 0; i < count; i++) {
        bool ok = i < ZOZO_MAX_SENSORS ? in.get(out->sensor[i], sizeof out->sensor[i])
                                       : in.skip(sizeof out->sensor[0]);
        if (!ok)
            return ParseResult::Malformed;
    }
    if (!in.getByte(&count))
        return ParseResult::Malformed;
    out->num_buttons = count;
    for (uint32_t i = 0; i < count; i++) {
        bool ok = i < ZOZO_MAX_BUTTONS ? in.getByte(&out->button[i]) : in.skip(1);
        if (!ok)
            return ParseResult::Malformed;
    }
    if (!in.getByte(&count))
        return ParseResult::Malformed;
    out->num_valuators = count;
    for (uint32_t i = 0; i < count; i++) {
        bool ok = i < ZOZO_MAX_VALUATORS ? in.getByte(&out->valuator[i]) : in.skip(1);
        if (!ok)
            return ParseResult::Malformed;
    }
    // Bytes after the last valuator are not checked.
    return ParseResult::State;
}

size_t buildStatePacket(const ZOZO_USER_ST &user, PacketWriter *out)
{
    out->add(&user.id, kIdBytes);
    out->addByte(kStatePacket);
    // Clamping here keeps the count byte equal to the number of entries that follow it, which is
    // what parseLibPacket relies on to find the next count.
    const uint32_t sensors = clampCount(user.num_sensors, ZOZO_MAX_SENSORS);
    out->addByte(static_cast<uint8_t>(sensors));
    for (uint32_t i = 0; i < sensors; i++) {
        const ZOZO_SENSOR_ST &s = user.sensor[i];
        const float pose[6] = {s.x, s.y, s.z, s.azim, s.elev, s.roll};
        out->add(pose, sizeof pose);
    }
    const uint32_t buttons = clampCount(user.controller.num_buttons, ZOZO_MAX_BUTTONS);
    out->addByte(static_cast<uint8_t>(buttons));
    for (uint32_t i = 0; i < buttons; i++)
        out->addByte(static_cast<uint8_t>(user.controller.button[i] & 0xff));
    const uint32_t valuators = clampCount(user.controller.num_valuators, ZOZO_MAX_VALUATORS);
    out->addByte(static_cast<uint8_t>(valuators));
    for (uint32_t i = 0; i < valuators; i++)
        out->addByte(encodeValuator(user.controller.valuator[i]));
    return out->size();
}

size_t buildExitPacket(const ZOZONETID &id, PacketWriter *out)
{
    out->add(&id, kIdBytes);
    out->addByte(kExitPacket);
    return out->size();
}

void applyStatePacket(const LibPacket &packet, ZOZO_USER_ST *user)
{
    // This clamps again because parseLibPacket keeps counts as announced, while its arrays hold
    // only the first entries of each.
    user->num_sensors = clampCount(packet.num_sensors, ZOZO_MAX_SENSORS);
    for (uint32_t i = 0; i < user->num_sensors; i++) {
        ZOZO_SENSOR_ST &s = user->sensor[i];
        const float *pose = packet.sensor[i];
        s.x = pose[0];
        s.y = pose[1];
        s.z = pose[2];
        s.azim = pose[3];
        s.elev = pose[4];
        s.roll = pose[5];
    }
    ZOZO_CONTROLLER_ST &c = user->controller;
    c.num_buttons = clampCount(packet.num_buttons, ZOZO_MAX_BUTTONS);
    for (uint32_t i = 0; i < c.num_buttons; i++)
        c.button[i] = packet.button[i];
    c.num_valuators = clampCount(packet.num_valuators, ZOZO_MAX_VALUATORS);
    for (uint32_t i = 0; i < c.num_valuators; i++)
        c.valuator[i] = decodeValuator(packet.valuator[i]);
}

uint8_t encodeValuator(float value)
{
    if (std::isnan(value))
        value = 0.0f;
    // Worked values: 1.0 gives trunc(255.0) = 255, -1.0 gives 0, 0.0 gives trunc(127.5) = 127, and
    // 2.0 is clamped to 1.0 first, giving 255.
    value = std::clamp(value, -1.0f, 1.0f);
    return static_cast<uint8_t>(std::trunc((value + 1.0) * 127.5));
}

// Code 127 comes back as about -0.0039, so 0.0 does not survive the round trip exactly, while 0
// and 255 return exactly -1 and 1.
float decodeValuator(uint8_t code) { return static_cast<float>(code / 127.5 - 1.0); }

} // namespace zozo::net
