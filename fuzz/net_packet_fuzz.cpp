// Fuzzes the packets of networked users: every input is one packet of the
// library channel for the parser and the user table, and a piece of a TCP
// stream of state packets and of length-prefixed application packets for the
// framer. Nothing may be read or stored outside the packet and the 32
// entries of a user record. Run with -close_fd_mask=2: every malformed
// packet prints its message.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <vector>

#include "net/framing.h"
#include "net/packet.h"
#include "net/user_table.h"

using namespace zozo::net;

namespace {

constexpr unsigned kUsers = 4;

struct Table {
    ZOZO_USER_ST records[kUsers]{};
    ZOZO_USER_ST *pointers[kUsers];
    unsigned count = 1;
    std::mutex lock;
    std::unique_ptr<UserTable> table;
    Table()
    {
        for (unsigned i = 0; i < kUsers; i++)
            pointers[i] = &records[i];
        records[0].id = ZOZONETID{7, 7};
        table = std::make_unique<UserTable>(pointers, &count, kUsers, &lock);
    }
};

void cut(Framing framing, size_t max, const uint8_t *data, size_t size)
{
    StreamFramer f(framing, max);
    // The stream arrives in pieces whose sizes come from the input itself.
    size_t at = 0;
    while (at < size) {
        size_t piece = 1 + data[at] % 64;
        if (piece > size - at)
            piece = size - at;
        f.push(data + at, piece);
        at += piece;
        for (;;) {
            StreamFramer::Cut c = f.next();
            if (c == StreamFramer::Cut::NeedMore)
                break;
            if (c == StreamFramer::Cut::Packet && f.packetSize() > max)
                abort();
        }
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size > 65536)
        return 0;
    static Table t;
    t.table->handleLibPacket(data, size, t.records[0].id, 1.0, NetCallback{});
    for (unsigned i = 0; i < t.count; i++) {
        if (t.pointers[i]->num_sensors > ZOZO_MAX_SENSORS ||
            t.pointers[i]->controller.num_buttons > ZOZO_MAX_BUTTONS ||
            t.pointers[i]->controller.num_valuators > ZOZO_MAX_VALUATORS)
            abort();
    }
    t.table->removeDead(size % 2 ? 1e9 : 2.0, NetCallback{}); // make room now and then

    cut(Framing::State, kMaxLibPacket, data, size);
    cut(Framing::LengthPrefixed, 4096 + kIdBytes, data, size);
    return 0;
}
