// Sharing one block: what a carve costs on the wire, what a late joiner
// receives after many carves, and how long a carve takes from one copy's
// carvedHere to the other copy's queue of carves to apply, over a UDP socket
// pair on loopback (the block's own path: sender thread, messages, reader,
// ledger). The runtime's network thread adds its pass to the last figure
// (bench/net/net_latency_bench measures it); applying then happens in the
// receiving copy's next interaction pass and shows in its next frame.
//   build/bench/app/app_share_bench [carves]
#include "BlockMessage.h"
#include "ClusterBlock.h"
#include "SiteShare.h"

#include <algorithm>
#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <netinet/in.h>
#include <random>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// Carves along strokes (as a hand carves: runs of neighbouring cells, now
// and then a bigger tool), or scattered over the whole block.
std::vector<CarveCell> strokes(unsigned seed, int n)
{
    std::mt19937 rng(seed);
    std::vector<CarveCell> out;
    int x = 16, y = 16, z = 31, level = 0;
    for (int i = 0; i < n; ++i) {
        if (i % 200 == 0) {
            x = int(rng() % 32), y = int(rng() % 32), z = 24 + int(rng() % 8);
            level = rng() % 4 == 0 ? 1 : 0;
        }
        const int axis = int(rng() % 3), step = rng() % 2 ? 1 : -1;
        int *v[3] = {&x, &y, &z};
        *v[axis] = std::clamp(*v[axis] + step, 0, 31);
        out.push_back(
            CarveCell{std::uint8_t(x), std::uint8_t(y), std::uint8_t(z), std::uint8_t(level)});
    }
    return out;
}

std::vector<CarveCell> scattered(unsigned seed, int n)
{
    std::mt19937 rng(seed);
    std::vector<CarveCell> out;
    for (int i = 0; i < n; ++i)
        out.push_back(CarveCell{std::uint8_t(rng() % 32), std::uint8_t(rng() % 32),
                                std::uint8_t(rng() % 32), 0});
    return out;
}

void lateJoiner(const char *name, const std::vector<CarveCell> &carves)
{
    BlockLedger ledger;
    for (const CarveCell &c : carves)
        ledger.remove(c);
    std::vector<int> all;
    for (int r = 0; r < BlockLedger::kRegions; ++r)
        all.push_back(r);
    std::size_t state = 0, messages = 0;
    for (const auto &m : blockmsg::regionState(ledger, all, 1200))
        state += m.size() + 8, ++messages; // + the runtime's id
    std::size_t as_carves = 0;
    for (const auto &m : blockmsg::carves(carves, 1200))
        as_carves += m.size() + 8;
    std::size_t digest = 0;
    for (const auto &m : blockmsg::digest(ledger, 1200))
        digest += m.size() + 8;
    std::printf("late joiner, %zu carves %s: %d cells removed (%zu aligned cubes); state %zu "
                "bytes in %zu "
                "messages (+ digest %zu bytes); the carves themselves: %zu bytes\n",
                carves.size(), name, ledger.removedCount(), ledger.cubes().size(), state, messages,
                digest, as_carves);
}

// A stealth observer that starts after the carving, on a link that loses one
// message in five of those it receives: how long it takes to show the block
// and what the carving copy spends on it (region states sent because it
// asked), with the copies' own periods (digest 0.25 s, requests and repushes
// 0.5 s apart).
void stealthObserver(const char *name, const std::vector<CarveCell> &carves)
{
    const ZOZONETID id_a{1, 1}, id_c{1, 3};
    SiteShare::Options quiet;
    quiet.say = quiet.warn = [](const std::string &) {};
    SiteShare::Options oa = quiet, oc = quiet;
    SiteShare *a_ptr = nullptr, *c_ptr = nullptr;
    std::atomic<long> to_c{0}, from_c{0}, delivered{0};
    oa.self = [&] { return id_a; };
    oc.self = [&] { return id_c; };
    oc.send_enabled = false;
    oa.send = [&](const void *data, int size) {
        to_c += size + 8;
        if (++delivered % 5 != 0 && c_ptr)
            c_ptr->received(id_a, data, std::size_t(size));
    };
    oc.send = [&](const void *data, int size) {
        from_c += size + 8;
        if (a_ptr)
            a_ptr->received(id_c, data, std::size_t(size));
    };
    SiteShare a(oa), c(oc);
    for (const CarveCell &cell : carves)
        a.carvedHere(cell);
    a_ptr = &a;
    a.start();
    std::this_thread::sleep_for(std::chrono::milliseconds(600)); // its own carves sent
    c_ptr = &c;
    c.start();
    const auto t0 = Clock::now();
    const long answered0 = a.stats().bytes_answering_requests, sent0 = to_c.load();
    while (c.removedCells() != a.removedCells() && Clock::now() - t0 < std::chrono::seconds(60))
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    const double s = std::chrono::duration<double>(Clock::now() - t0).count();
    const long answered = a.stats().bytes_answering_requests - answered0;
    const long asked = from_c.load();
    // Then two seconds of nothing to do.
    const long answered1 = a.stats().bytes_answering_requests, asked1 = from_c.load();
    std::this_thread::sleep_for(std::chrono::seconds(2));
    const long idle_answers = a.stats().bytes_answering_requests - answered1;
    const long idle_asks = from_c.load() - asked1;
    c.stop();
    a.stop();
    std::printf("stealth observer, %zu carves %s, losing 1 in 5: %s after %.2f s; the carving copy "
                "answered with %ld bytes of region states (%.0f bytes/s while it caught up; all "
                "it sent meanwhile, digests and pointer included: %ld bytes), the observer asked "
                "with %ld bytes; then %ld and %ld bytes in 2 s\n",
                carves.size(), name,
                c.removedCells() == a.removedCells() ? "caught up" : "NOT caught up", s, answered,
                double(answered) / std::max(s, 1e-3), to_c.load() - sent0, asked, idle_answers,
                idle_asks);
}

struct UdpPair {
    int a = -1, b = -1;
    sockaddr_in to_a{}, to_b{};
    bool open()
    {
        a = socket(AF_INET, SOCK_DGRAM, 0);
        b = socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in any{};
        any.sin_family = AF_INET;
        any.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof any;
        if (a < 0 || b < 0 || bind(a, reinterpret_cast<sockaddr *>(&any), sizeof any) != 0 ||
            bind(b, reinterpret_cast<sockaddr *>(&any), sizeof any) != 0)
            return false;
        getsockname(a, reinterpret_cast<sockaddr *>(&to_a), &len);
        len = sizeof to_b;
        getsockname(b, reinterpret_cast<sockaddr *>(&to_b), &len);
        timeval tv{0, 50000};
        setsockopt(b, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
        return true;
    }
    ~UdpPair()
    {
        if (a >= 0)
            close(a);
        if (b >= 0)
            close(b);
    }
};

void latency(int n)
{
    UdpPair net;
    if (!net.open()) {
        std::printf("latency: no loopback sockets\n");
        return;
    }
    SiteShare::Options quiet;
    quiet.say = quiet.warn = [](const std::string &) {};
    SiteShare::Options oa = quiet, ob = quiet;
    oa.send = [&](const void *data, int size) {
        sendto(net.a, data, std::size_t(size), 0, reinterpret_cast<sockaddr *>(&net.to_b),
               sizeof net.to_b);
    };
    ob.send = [](const void *, int) {};
    SiteShare a(oa), b(ob);
    std::atomic<bool> stop{false};
    std::thread receiver([&] {
        std::uint8_t buf[2048];
        while (!stop.load()) {
            const ssize_t got = recv(net.b, buf, sizeof buf, 0);
            if (got > 0)
                b.received(ZOZONETID{1, 1}, buf, std::size_t(got));
        }
    });
    a.start();
    std::vector<double> us;
    const std::vector<CarveCell> carves = scattered(9, n);
    for (const CarveCell &c : carves) {
        const auto t0 = Clock::now();
        a.carvedHere(c);
        bool got = false;
        while (Clock::now() - t0 < std::chrono::seconds(1)) {
            if (b.hasIncoming()) {
                got = !b.takeIncoming().empty();
                if (got)
                    break;
            }
            std::this_thread::yield();
        }
        if (got)
            us.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    a.stop();
    stop = true;
    receiver.join();
    if (us.empty()) {
        std::printf("latency: nothing arrived\n");
        return;
    }
    std::sort(us.begin(), us.end());
    auto pct = [&](double p) { return us[std::min(us.size() - 1, std::size_t(p * us.size()))]; };
    std::printf("carve -> queued at the other copy (UDP loopback, %zu carves that removed new "
                "cells, of %d): p50 %.0f us, "
                "p99 %.0f us, max %.0f us\n",
                us.size(), n, pct(0.5), pct(0.99), us.back());
}

} // namespace

int main(int argc, char **argv)
{
    const int n = argc > 1 ? std::max(1, std::atoi(argv[1])) : 10000;
    // On the wire: one carve alone, and carves that come together.
    for (std::size_t k : {std::size_t(1), std::size_t(10), std::size_t(255)}) {
        const auto m = blockmsg::carves(std::vector<CarveCell>(k, CarveCell{1, 2, 3, 0}), 1200);
        std::printf("carve message of %zu carve(s): %zu bytes of data + 8 of id = %.1f bytes a "
                    "carve (+ 28 of UDP/IP a packet)\n",
                    k, m[0].size(), double(m[0].size() + 8) / double(k));
    }
    std::printf("cluster block state: %zu bytes a version (at most one a frame)\n",
                clusterblock::kBytes);
    lateJoiner("along strokes", strokes(1, n));
    lateJoiner("scattered", scattered(2, n));
    stealthObserver("along strokes", strokes(1, n));
    stealthObserver("scattered", scattered(2, n));
    latency(500);
    return 0;
}
