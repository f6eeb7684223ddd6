// Barriers: n callers leave together, nobody overtakes, break frees everyone.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "core/ipc_internal.h"
#include "ipc_wait.h"

namespace {

// Each test gets a 4096-byte shared arena with one fresh barrier; state packs the waiting count in
// its low 32 bits and the round number in its high 32 bits, read atomically.
class BarrierTest : public ::testing::Test {
  protected:
    void SetUp() override
    {
        ZOZOipcInit(&zozo_, 4096);
        barrier_ = ZOZOipcNewBarrier(&zozo_);
        ASSERT_NE(barrier_, nullptr);
    }
    void TearDown() override
    {
        ZOZOipcFreeBarrier(&zozo_, barrier_);
        ZOZOipcCleanup(&zozo_);
    }
    void wait(int n) { ZOZOipcBarrier(&zozo_, barrier_, n); }
    uint64_t state() const { return __atomic_load_n(&barrier_->state, __ATOMIC_SEQ_CST); }
    uint32_t waiting() const { return static_cast<uint32_t>(state()); }
    uint32_t round() const { return static_cast<uint32_t>(state() >> 32); }
    ZOZO_ST zozo_{};
    ZOZO_BARRIER_ST *barrier_ = nullptr;
};

TEST_F(BarrierTest, FreshBarrierHoldsNothing) { EXPECT_EQ(state(), 0u); }

TEST_F(BarrierTest, OneThreadPassesAtOnce)
{
    // With n = 1 every call is the last arrival, so none blocks and each completes a round: three
    // calls leave round 3.
    for (int i = 0; i < 3; ++i)
        wait(1);
    EXPECT_EQ(waiting(), 0u);
    EXPECT_EQ(round(), 3u);
}

TEST_F(BarrierTest, ThreeHoldsTwoUntilTheThirdArrives)
{
    std::atomic<int> left{0};
    std::vector<std::thread> early;
    for (int i = 0; i < 2; ++i)
        early.emplace_back([&] {
            wait(3);
            ++left;
        });
    // Both early threads must be counted as waiting, and after settle() neither may have left yet.
    ASSERT_TRUE(eventually([&] { return waiting() == 2u; }));
    settle();
    EXPECT_EQ(left, 0);
    // The third arrival completes the round, releasing both, resetting the count to 0 and moving
    // the round to 1.
    wait(3);
    for (auto &t : early)
        t.join();
    EXPECT_EQ(left, 2);
    EXPECT_EQ(waiting(), 0u);
    EXPECT_EQ(round(), 1u);
}

// Each thread publishes the round it is in; after passing the barrier of round
// r every thread must be in round r or r + 1. A thread counted with the wrong
// round, or one overtaking a slow leaver, shows up as a gap of two.
TEST_F(BarrierTest, ManyRoundsWithoutOvertaking)
{
    // Group sizes 2, 3, 5 and 8, each for 2000 rounds on the same barrier; the count must be back
    // to 0 once every thread has finished.
    for (int n : {2, 3, 5, 8}) {
        SCOPED_TRACE(n);
        const int rounds = 2000;
        std::vector<std::atomic<int>> round(n);
        std::atomic<int> faults{0};
        std::vector<std::thread> threads;
        for (int i = 0; i < n; ++i)
            threads.emplace_back([&, i] {
                for (int r = 0; r < rounds; ++r) {
                    round[i].store(r);
                    wait(n);
                    for (int j = 0; j < n; ++j) {
                        int seen = round[j].load();
                        if (seen < r || seen > r + 1)
                            ++faults;
                    }
                }
                round[i].store(rounds);
            });
        for (auto &t : threads)
            t.join();
        EXPECT_EQ(faults, 0);
        EXPECT_EQ(waiting(), 0u);
    }
}

TEST_F(BarrierTest, BreakReleasesEveryWaiterAndResets)
{
    std::atomic<int> left{0};
    std::vector<std::thread> stuck;
    for (int i = 0; i < 3; ++i)
        stuck.emplace_back([&] {
            wait(4); // never fills
            ++left;
        });
    ASSERT_TRUE(eventually([&] { return waiting() == 3u; }));
    // Breaking wakes all three waiters and zeroes the count although the barrier never filled.
    ZOZOipcBreakBarrier(&zozo_, barrier_);
    for (auto &t : stuck)
        t.join();
    EXPECT_EQ(left, 3);
    EXPECT_EQ(waiting(), 0u);
    // A break with no one waiting leaves the round number as it was.
    uint32_t broken = round();
    ZOZOipcBreakBarrier(&zozo_, barrier_); // nobody waiting: harmless
    EXPECT_EQ(round(), broken);

    // Still usable afterwards.
    std::thread other([&] { wait(2); });
    // A normal two-party round after the breaks shows the barrier is left usable.
    wait(2);
    other.join();
}

TEST(BarrierEdges, NullBarrierAndFullArena)
{
    ZOZO_ST zozo{};
    // Calls on a null barrier, before any arena exists, do nothing.
    ZOZOipcBarrier(&zozo, nullptr, 2);
    ZOZOipcBreakBarrier(&zozo, nullptr);
    ZOZOipcFreeBarrier(&zozo, nullptr);
    // An arena of exactly one barrier's size holds the first barrier and refuses the second.
    ZOZOipcInit(&zozo, sizeof(ZOZO_BARRIER_ST));
    ZOZO_BARRIER_ST *b = ZOZOipcNewBarrier(&zozo);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(ZOZOipcNewBarrier(&zozo), nullptr); // arena full
    ZOZOipcFreeBarrier(&zozo, b);
    ZOZOipcCleanup(&zozo);
}

} // namespace
