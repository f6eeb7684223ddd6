// Packets of the networked users, in host byte order: the state packet (a
// user's sensors, buttons and valuators), the exit packet and the
// application packet (the sender's id, then the application's bytes).
//
// Every packet from the network goes through parseLibPacket, which reads it
// whole into a temporary before anything is applied: a packet that ends
// early is dropped as a whole and counts above 32 are read past, not stored.
#ifndef ZOZO_NET_PACKET_H
#define ZOZO_NET_PACKET_H

#include "zozo_net.h"

#include <cstddef>
#include <cstdint>

namespace zozo::net {

constexpr size_t kMaxLibPacket = 4096; // largest packet on the library channel
constexpr size_t kIdBytes = 8;
constexpr uint8_t kStatePacket = 1;
constexpr uint8_t kExitPacket = 2;

inline bool sameId(const ZOZONETID &a, const ZOZONETID &b)
{
    return a.addr == b.addr && a.pid == b.pid;
}

// Appends fields to a packet of at most kMaxLibPacket bytes; a field that
// would not fit is dropped with the overflow message and building goes on.
class PacketWriter {
  public:
    void add(const void *data, size_t bytes);
    void addByte(uint8_t value) { add(&value, 1); }
    const uint8_t *data() const { return m_bytes; }
    size_t size() const { return m_size; }

  private:
    uint8_t m_bytes[kMaxLibPacket];
    size_t m_size = 0;
};

// A library-channel packet read whole. Counts are as announced; the arrays
// hold the first 32 entries of each.
struct LibPacket {
    ZOZONETID id{};
    uint8_t type = 0;
    uint32_t num_sensors = 0;
    float sensor[ZOZO_MAX_SENSORS][6]{}; // x, y, z, azim, elev, roll
    uint32_t num_buttons = 0;
    uint8_t button[ZOZO_MAX_BUTTONS]{};
    uint32_t num_valuators = 0;
    uint8_t valuator[ZOZO_MAX_VALUATORS]{};
};

enum class ParseResult {
    State,     // type 1, complete
    Exit,      // type 2
    Unknown,   // a type this runtime does not know; id and type are set
    Malformed, // shorter than it says (the underflow message was printed)
};

ParseResult parseLibPacket(const uint8_t *bytes, size_t length, LibPacket *out);

// The state packet of a user record (counts above 32 are sent as 32) and the
// exit packet of an id. Both return the packet's size.
size_t buildStatePacket(const ZOZO_USER_ST &user, PacketWriter *out);
size_t buildExitPacket(const ZOZONETID &id, PacketWriter *out);

// Stores a parsed state packet into a user record: at most 32 entries of
// each kind, the counts clamped to match.
void applyStatePacket(const LibPacket &packet, ZOZO_USER_ST *user);

// A valuator in [-1, 1] as one byte, trunc((v + 1) * 127.5); values outside
// are clamped first and NaN travels as 0.0. The byte c comes back as
// c / 127.5 - 1.
uint8_t encodeValuator(float value);
float decodeValuator(uint8_t code);

} // namespace zozo::net

#endif
