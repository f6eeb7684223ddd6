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
    };

    Copy &add(std::uint32_t pid, int drop_every_nth = 0)
    {
        auto c = std::make_unique<Copy>();
        c->id = ZOZONETID{0x0100007fu, pid};
        SiteShare::Options o;
        Copy *self = c.get();
        o.send = [this, self](const void *data, int size) { deliver(self, data, size); };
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
        {}, {1}, {2, 1, 1, 0, 0, 0, 0}, {1, 1, 1, 32, 0, 0, 0}, {1, 1, 2, 1, 1, 1, 0, 1, 40, 1, 0},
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

} // namespace
