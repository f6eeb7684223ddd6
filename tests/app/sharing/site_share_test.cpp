// SiteShare: copies joined by a simulated network that loses packets. Each
// copy's sender thread delivers straight into the others' received(), as the
// network thread would; carves are made from two threads at once. Every copy
// must end with the union of all carves (worked out on a plain grid), both in
// its ledger and in the carves it handed to the application, and a copy that
// joins afterwards must get the block as region states, not as the carves.
#include "BlockMessage.h"
#include "SiteShare.h"
#include "removed_cells.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
#include <mutex>
#include <random>
#include <set>
#include <thread>
#include <tuple>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// Copies on one simulated network. A copy's messages go to every other
// started copy; `lose(from, n)` says whether its n-th message is lost.
class Network {
  public:
    struct Copy {
        std::unique_ptr<SiteShare> share;
        ZOZONETID id;
        RemovedCells applied; // what the application was handed (takeIncoming)
        std::atomic<long> messages_in{0}, bytes_in{0};
        std::atomic<long> carve_messages_in{0};
        std::atomic<long> bytes_out{0};
    };

    // A copy; `drop_every_nth` carve messages it receives are dropped, and
    // `drop_every_nth_message` of all it receives; a stealth copy only
    // listens (and asks for what it lacks).
    Copy &add(std::uint32_t pid, int drop_every_nth = 0, bool stealth = false,
              int drop_every_nth_message = 0)
    {
        auto c = std::make_unique<Copy>();
        c->id = ZOZONETID{0x0100007fu, pid};
        SiteShare::Options o;
        Copy *self = c.get();
        o.send = [this, self](const void *data, int size) { deliver(self, data, size); };
        o.self = [self] { return self->id; };
        o.send_enabled = !stealth;
        o.drop_every_nth_message = drop_every_nth_message;
        o.say = [](const std::string &) {};
        o.warn = [this](const std::string &line) {
            std::lock_guard<std::mutex> hold(m_lock);
            warnings.push_back(line);
        };
        o.digest_period_s = 0.05;
        o.quiet_s = 0.02;
        o.repush_s = 0.05;
        o.packet_limit = 1200;
        o.drop_every_nth_carve_message = drop_every_nth;
        c->share = std::make_unique<SiteShare>(o);

        std::lock_guard<std::mutex> hold(m_lock);
        m_copies.push_back(std::move(c));
        return *m_copies.back();
    }
    void lossEvery(int n) { m_loss = n; }
    void stopAll()
    {
        for (auto &c : m_copies)
            c->share->stop();
    }
    // Hands each copy's incoming carves to its application grid.
    void applyAll()
    {
        for (auto &c : m_copies)
            for (const CarveCell &carve : c->share->takeIncoming())
                c->applied.carve(carve);
    }

    std::vector<std::string> warnings;

  private:
    void deliver(Copy *from, const void *data, int size)
    {
        std::vector<Copy *> to;
        {
            std::lock_guard<std::mutex> hold(m_lock);
            for (auto &c : m_copies)
                if (c.get() != from)
                    to.push_back(c.get());
        }
        from->bytes_out += size;
        const long n = ++m_sent;
        if (m_loss > 0 && n % m_loss == 0)
            return;
        for (Copy *c : to) {
            ++c->messages_in;
            c->bytes_in += size;
            if (size > 1 && static_cast<const std::uint8_t *>(data)[1] == blockmsg::kCarves)
                ++c->carve_messages_in;
            c->share->received(from->id, data, std::size_t(size));
        }
    }

    std::mutex m_lock;
    std::vector<std::unique_ptr<Copy>> m_copies;
    std::atomic<long> m_sent{0};
    int m_loss = 0;
};

std::vector<CarveCell> carves(unsigned seed, int n)
{
    std::mt19937 rng(seed);
    std::vector<CarveCell> out;
    for (int i = 0; i < n; ++i) {
        const unsigned pick = rng() % 20;
        out.push_back(CarveCell{std::uint8_t(rng() % 32), std::uint8_t(rng() % 32),
                                std::uint8_t(rng() % 32), std::uint8_t(pick < 17 ? 0 : pick - 16)});
    }
    return out;
}

// Waits (bounded) until every copy has applied exactly `want`.
bool converge(Network &net, std::vector<Network::Copy *> copies, const RemovedCells &want,
              double seconds)
{
    const auto deadline = Clock::now() + std::chrono::duration<double>(seconds);
    while (Clock::now() < deadline) {
        net.applyAll();
        bool all = true;
        for (Network::Copy *c : copies)
            all = all && c->share->removedCells() == want.count() && c->applied == want;
        if (all)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

TEST(SiteShare, CopiesConvergeOnALossyNetworkAndALateJoinerGetsTheState)
{
    Network net;
    // Every seventh message on the wire is lost, and b also drops every
    // fifth carve message it receives.
    net.lossEvery(7);
    Network::Copy &a = net.add(101);
    Network::Copy &b = net.add(102, 5);
    a.share->start();
    b.share->start();

    const std::vector<CarveCell> mine = carves(1, 400), theirs = carves(2, 400);
    RemovedCells want;
    for (const CarveCell &c : mine)
        want.carve(c);
    for (const CarveCell &c : theirs)
        want.carve(c);
    // Each copy carves its own, at once, as its application thread would
    // (and applies its own carves itself).
    auto carve = [](Network::Copy &copy, const std::vector<CarveCell> &list) {
        for (const CarveCell &c : list) {
            copy.share->carvedHere(c);
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
    };
    std::thread ta(carve, std::ref(a), std::cref(mine)), tb(carve, std::ref(b), std::cref(theirs));
    ta.join();
    tb.join();
    for (const CarveCell &c : mine)
        a.applied.carve(c);
    for (const CarveCell &c : theirs)
        b.applied.carve(c);

    EXPECT_TRUE(converge(net, {&a, &b}, want, 30.0))
        << "a " << a.share->removedCells() << " b " << b.share->removedCells() << " want "
        << want.count();
    EXPECT_GT(b.share->stats().dropped_on_purpose, 0);
    EXPECT_EQ(a.share->blockHash(), b.share->blockHash());

    // A late joiner, on a network that no longer loses: it hears no carve
    // message at all, only region states.
    net.lossEvery(0);
    Network::Copy &c = net.add(103);
    c.share->start();
    EXPECT_TRUE(converge(net, {&a, &b, &c}, want, 30.0))
        << "late joiner has " << c.share->removedCells() << " of " << want.count();
    EXPECT_EQ(c.carve_messages_in.load(), 0);
    EXPECT_GT(c.share->stats().regions_received, 0);
    // Its state is bounded by the block (64 regions of at most 69 bytes
    // each, plus digests and pointers), not by the 800 carves.
    EXPECT_LT(c.bytes_in.load(), 64 * 69 * 3);
    net.stopAll();
    EXPECT_TRUE(net.warnings.empty()) << net.warnings.front();
}

TEST(SiteShare, BadMessagesAreCountedAndChangeNothing)
{
    Network net;
    Network::Copy &a = net.add(201);
    const ZOZONETID stranger{0x0200007fu, 7};
    const std::vector<std::vector<std::uint8_t>> bad = {
        {},
        {3},
        {2, 1, 1, 0, 0, 0, 0},
        {3, 1, 1, 32, 0, 0, 0, 0},
        {3, 1, 2, 1, 1, 1, 0, 0, 1, 40, 1, 0, 0},
    };
    for (const auto &m : bad)
        a.share->received(stranger, m.data(), m.size());
    EXPECT_EQ(a.share->stats().bad_messages, long(bad.size()));
    EXPECT_EQ(a.share->removedCells(), 0);
    EXPECT_TRUE(a.share->takeIncoming().empty());
    ASSERT_EQ(net.warnings.size(), bad.size());
    EXPECT_NE(net.warnings[4].find("outside the block"), std::string::npos) << net.warnings[4];
    EXPECT_NE(net.warnings[4].find("5 dropped so far"), std::string::npos) << net.warnings[4];
}

TEST(SiteShare, PointersComeAndGoWithTheirCopy)
{
    Network net;
    Network::Copy &a = net.add(301);
    const ZOZONETID b{0x0100007fu, 302}, c{0x0100007fu, 303};
    const float at[3] = {1.5f, -2.0f, 17.0f};
    const auto pb = blockmsg::pointer(at, 2.5f, true);
    const auto pc = blockmsg::pointer(at, 0.5f, false);
    a.share->received(b, pb.data(), pb.size());
    a.share->received(c, pc.data(), pc.size());
    std::vector<RemotePointer> seen = a.share->remotePointers();
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].id.pid, 302u);
    EXPECT_EQ(seen[0].radius_mm, 2.5f);
    EXPECT_TRUE(seen[0].shown);
    EXPECT_FALSE(seen[1].shown);
    a.share->userLeft(b);
    seen = a.share->remotePointers();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].id.pid, 303u);
}

// The push decision for one region, from this copy's side: its digest
// against another copy's, made from real ledgers.
TEST(SiteShare, PushDecisionTable)
{
    auto digestOf = [](const std::vector<CarveCell> &cells) {
        BlockLedger l;
        for (const CarveCell &c : cells)
            l.remove(c);
        return l.digest(0);
    };
    const CarveCell p{0, 0, 0, 0}, q{1, 0, 0, 0}, r{2, 0, 0, 0}, s{0, 1, 0, 0};
    const struct {
        const char *name;
        std::vector<CarveCell> mine, theirs;
        bool push;
    } table[] = {
        {"theirs a subset of mine", {p, q, r}, {p, q}, true},
        {"theirs untouched", {p}, {}, true},
        {"theirs a superset of mine", {p, q}, {p, q, r}, false},
        {"mine untouched", {}, {p}, false},
        {"equal count, other cells", {p, q}, {p, s}, true},
        {"equal", {p, q, r}, {p, q, r}, false},
        {"both untouched", {}, {}, false},
        {"more cells, some of them other", {p, q, r}, {s, q}, true},
        {"fewer cells, some of them other", {s, q}, {p, q, r}, false},
    };
    for (const auto &row : table)
        EXPECT_EQ(SiteShare::shouldPush(digestOf(row.mine), digestOf(row.theirs)), row.push)
            << row.name;
}

// Stopping a copy sends the carves it queued last: the other copy gets every
// one of them, although the copy stops right after carving.
TEST(SiteShare, StoppingSendsTheLastCarves)
{
    Network net;
    Network::Copy &a = net.add(401);
    Network::Copy &b = net.add(402);
    b.share->start();
    a.share->start();
    const std::vector<CarveCell> list = carves(4, 300);
    RemovedCells want;
    for (const CarveCell &c : list) {
        a.share->carvedHere(c);
        want.carve(c);
    }
    a.share->stop();
    net.applyAll();
    EXPECT_EQ(b.share->removedCells(), want.count());
    EXPECT_TRUE(b.applied == want);
    EXPECT_GT(a.share->stats().carve_messages_sent, 0);
    b.share->stop();
}

// A stealth copy that starts late, on a link that loses one message in five
// of those it receives, still gets the block the others carve, before and
// after it came; it sends only requests, and the carving copies spend on it
// a few times the block's state, not more.
TEST(SiteShare, AStealthObserverCatchesUpOnALossyLink)
{
    Network net;
    Network::Copy &a = net.add(501);
    Network::Copy &b = net.add(502);
    a.share->start();
    b.share->start();
    const std::vector<CarveCell> before_a = carves(5, 300), before_b = carves(6, 300),
                                 after_a = carves(7, 100);
    RemovedCells want;
    for (const CarveCell &c : before_a) {
        a.share->carvedHere(c);
        a.applied.carve(c);
        want.carve(c);
    }
    for (const CarveCell &c : before_b) {
        b.share->carvedHere(c);
        b.applied.carve(c);
        want.carve(c);
    }
    ASSERT_TRUE(converge(net, {&a, &b}, want, 30.0));
    // Until a and b have seen each other's last digest they may still push
    // regions to each other, which the observer would hear as well.
    auto pushes = [&] { return a.share->stats().regions_sent + b.share->stats().regions_sent; };
    for (long last = -1; last != pushes();) {
        last = pushes();
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
    }

    // The block's state as region entries: what a late copy needs at least.
    BlockLedger block;
    for (const auto *list : {&before_a, &before_b})
        for (const CarveCell &cell : *list)
            block.remove(cell);
    long state_bytes = 0;
    for (int r = 0; r < BlockLedger::kRegions; ++r)
        if (block.digest(r).count > 0)
            state_bytes += long(blockmsg::regionEntryBytes(block, r));
    const long answered_before =
        a.share->stats().bytes_answering_requests + b.share->stats().bytes_answering_requests;
    Network::Copy &c = net.add(503, 0, true, 5);
    c.share->start();
    // Nobody carves: what it gets, it asked for (unless a and b still
    // repaired each other at first, which it hears as well).
    EXPECT_TRUE(converge(net, {&a, &b, &c}, want, 30.0))
        << "the late observer has " << c.share->removedCells() << " of " << want.count();
    const long caught_up = a.share->stats().bytes_answering_requests +
                           b.share->stats().bytes_answering_requests - answered_before;
    // A lost answer is asked for again: a few times the state at most.
    EXPECT_LT(caught_up, 4 * state_bytes);
    // Then carves it loses some of.
    for (const CarveCell &cell : after_a) {
        a.share->carvedHere(cell);
        a.applied.carve(cell);
        want.carve(cell);
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    EXPECT_TRUE(converge(net, {&a, &b, &c}, want, 30.0))
        << "the observer has " << c.share->removedCells() << " of " << want.count();
    const SiteShare::Stats sc = c.share->stats();
    EXPECT_GT(sc.dropped_on_purpose, 0);
    EXPECT_GT(sc.requests_sent, 0);
    EXPECT_EQ(sc.carves_sent + sc.digests_sent + sc.pointer_sent + sc.region_messages_sent, 0);
    const long answered = a.share->stats().bytes_answering_requests +
                          b.share->stats().bytes_answering_requests - answered_before;
    // The block's state is at most 64 regions of 66 bytes.
    EXPECT_GT(answered, 0);
    EXPECT_LT(answered, 64 * 66 * 4) << answered << " bytes answering the observer";
    std::printf("the observer sent %ld requests (%ld bytes); the carving copies answered with "
                "%ld bytes of region states, %ld of them to catch up (the block's state: %ld "
                "bytes)\n",
                sc.requests_sent, c.bytes_out.load(), answered, caught_up, state_bytes);
    // Caught up, it stops asking.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const long asked = c.share->stats().requests_sent;
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    EXPECT_EQ(c.share->stats().requests_sent, asked);
    net.stopAll();
}

// Pushes stop for a copy that does not take them (its digest of a region
// stays the same however often the region is pushed) and for one that went
// silent (crashed, without an exit packet).
TEST(SiteShare, PushesStopForACopyThatDoesNotTakeThemOrWentSilent)
{
    std::atomic<long> region_messages{0};
    SiteShare::Options o;
    o.send = [&](const void *data, int size) {
        if (size > 1 && static_cast<const std::uint8_t *>(data)[1] == blockmsg::kRegionState)
            ++region_messages;
    };
    o.self = [] { return ZOZONETID{0x0100007fu, 601}; };
    o.say = [](const std::string &) {};
    o.digest_period_s = 0.05;
    o.quiet_s = 0.01;
    o.repush_s = 0.02;
    o.peer_timeout_s = 1.0;
    SiteShare a(o);
    a.start();
    for (const CarveCell &c :
         {CarveCell{0, 0, 0, 2}, CarveCell{8, 0, 0, 2}, CarveCell{16, 0, 0, 2}})
        a.carvedHere(c);
    const ZOZONETID b{0x0100007fu, 602};
    auto hear = [&](const BlockLedger &theirs) {
        for (const auto &m : blockmsg::digest(theirs, 1200))
            a.received(b, m.data(), m.size());
    };
    // b's digest never changes: it drops what a sends.
    const BlockLedger empty;
    for (int i = 0; i < 100; ++i) {
        hear(empty);
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    const long pushed = region_messages.load();
    EXPECT_GT(pushed, 0);
    // kMaxUnanswered per region; twice that when a loaded machine stalled
    // this thread past the peer time-out (b is then heard anew). Without the
    // limit a would push each region some fifty times a second.
    EXPECT_LE(a.stats().regions_sent, 2 * 3 * SiteShare::kMaxUnanswered);

    // b carves a cell of its own in region 0 now and then (its digest of the
    // region changes, so a pushes again), then goes silent.
    BlockLedger theirs;
    for (int i = 0; i < 20; ++i) {
        theirs.remove(CarveCell{std::uint8_t(4 + i % 4), std::uint8_t(i / 4), 4, 0});
        hear(theirs);
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
    }
    EXPECT_GT(region_messages.load(), pushed);
    std::this_thread::sleep_for(std::chrono::milliseconds(1500)); // past the peer time-out
    const long after_silence = region_messages.load();
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    EXPECT_EQ(region_messages.load(), after_silence);
    a.stop();
}

} // namespace
