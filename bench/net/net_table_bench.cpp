// State packets the network thread takes in per second with 31 remote users
// in the table: each packet is read whole, its user found and its record
// written, as the thread does for every packet of a pass; the dead-user pass
// runs once per 31 packets, as once per pass with every user heard.
#include "net/packet.h"
#include "net/user_table.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <memory>
#include <mutex>
#include <vector>

using namespace zozo::net;

namespace {

constexpr unsigned kRemote = 31;

std::vector<std::vector<uint8_t>> packets(unsigned sensors)
{
    std::vector<std::vector<uint8_t>> all;
    for (unsigned u = 0; u < kRemote; u++) {
        ZOZO_USER_ST user{};
        user.id = ZOZONETID{0x0100007f, 1000 + u};
        user.num_sensors = sensors;
        for (unsigned i = 0; i < sensors; i++)
            user.sensor[i] = {float(u), float(i), 1, 2, 3, 4, {}, 0, ZOZO_NAV_FRAME};
        user.controller.num_buttons = 3;
        user.controller.num_valuators = 4;
        PacketWriter w;
        buildStatePacket(user, &w);
        all.emplace_back(w.data(), w.data() + w.size());
    }
    return all;
}

void StatePacketsWith31Users(benchmark::State &state)
{
    const unsigned sensors = static_cast<unsigned>(state.range(0));
    std::vector<ZOZO_USER_ST> records(kRemote + 1);
    std::vector<ZOZO_USER_ST *> table(kRemote + 1);
    for (unsigned i = 0; i <= kRemote; i++)
        table[i] = &records[i];
    records[0].id = ZOZONETID{0x0100007f, 1};
    unsigned count = 1;
    std::mutex lock;
    UserTable users(table.data(), &count, kRemote + 1, &lock);
    const auto all = packets(sensors);
    double now = 0.0;
    for (auto _ : state) {
        for (const auto &p : all)
            users.handleLibPacket(p.data(), p.size(), records[0].id, now, NetCallback{});
        users.removeDead(now, NetCallback{});
        now += 0.01;
    }
    if (count != kRemote + 1)
        state.SkipWithError("the table did not fill");
    state.SetItemsProcessed(state.iterations() * kRemote);
    state.SetBytesProcessed(state.iterations() * kRemote * static_cast<int64_t>(all[0].size()));
}
BENCHMARK(StatePacketsWith31Users)->Arg(2)->Arg(32);

} // namespace
