// Semaphores and IPC locks: the V that never raises the value above 1, the
// waiter count of ZOZOipcSemaVal, release by any thread, removal under waiters.
#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <thread>
#include <vector>

#include "core/ipc_internal.h"
#include "ipc_wait.h"

namespace {

// Frees its semaphore in the destructor, so a failed ASSERT that leaves the test still releases
// the id; value() is negative when threads are waiting.
class Sema {
  public:
    explicit Sema(int initial) : id(ZOZOipcNewSema(nullptr, initial)) {}
    ~Sema() { ZOZOipcFreeSema(nullptr, id); }
    int value() const { return ZOZOipcSemaVal(nullptr, id); }
    const int id;
};

TEST(Semaphore, IdsArePositiveDistinctAndReused)
{
    std::set<int> ids;
    for (int i = 0; i < 100; ++i) {
        int id = ZOZOipcNewSema(nullptr, 0);
        // Ids start at 1, because 0 is what creation returns on failure.
        ASSERT_GE(id, 1);
        ids.insert(id);
    }
    EXPECT_EQ(ids.size(), 100u);
    for (int id : ids)
        ZOZOipcFreeSema(nullptr, id);
    // Far more creations than the table holds: freed slots are reused.
    for (int i = 0; i < 40000; ++i) {
        int id = ZOZOipcNewLock();
        ASSERT_GE(id, 1);
        ZOZOipcFreeLock(nullptr, id);
    }
}

TEST(Semaphore, InitialValueOutOfRangeReportsSetval)
{
    testing::internal::CaptureStderr();
    // semctl refuses -1 as a value; creation then returns 0 and prints perror's line after the
    // message, so only the fixed prefix is compared.
    EXPECT_EQ(ZOZOipcNewSema(nullptr, -1), 0);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(err.rfind("VURE ERROR (ZOZOipcNewSema): semctl SETVAL failed\nsemctl: ", 0), 0u)
        << err;
}

TEST(Semaphore, StaleIdIsRefusedWithMessage)
{
    int id = ZOZOipcNewSema(nullptr, 1);
    ZOZOipcFreeSema(nullptr, id);
    // The freed slot is handed out again, but the id differs, so the old id can be told apart from
    // the new one.
    int reused = ZOZOipcNewSema(nullptr, 1); // same slot, new generation
    EXPECT_NE(reused, id);
    testing::internal::CaptureStderr();
    // Both the stale id and 0 are refused with EINVAL, printed both as error number 22 and as
    // perror text.
    ZOZOipcPSema(nullptr, id);
    ZOZOipcVSema(nullptr, 0);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(err,
              "VURE ERROR (ZOZOipcPSema): semop failed (error: 22)\nsemop: Invalid argument\n"
              "VURE ERROR (ZOZOipcVSema): semop failed (error: 22)\nsemop: Invalid argument\n");
    EXPECT_EQ(ZOZOipcSemaVal(nullptr, reused), 1); // untouched by the stale P
    // A stale id reads 0 instead of the reused slot's 1.
    EXPECT_EQ(ZOZOipcSemaVal(nullptr, id), 0);
    ZOZOipcFreeSema(nullptr, reused);
}

TEST(Semaphore, ValueAboveZeroIsReported)
{
    Sema two(2);
    EXPECT_EQ(two.value(), 2);
    // P on a value above zero only takes one away and does not block: 2 becomes 1.
    ZOZOipcPSema(nullptr, two.id);
    EXPECT_EQ(two.value(), 1);
}

TEST(Semaphore, SecondVBlocksUntilAPTakesTheFirst)
{
    Sema s(0);
    std::atomic<int> done{0};
    // The first V lifts 0 to 1; the second must wait, as V never raises the value past 1, until
    // the P below takes the first one.
    std::thread signaller([&] {
        ZOZOipcVSema(nullptr, s.id);
        done = 1;
        ZOZOipcVSema(nullptr, s.id);
        done = 2;
    });
    ASSERT_TRUE(eventually([&] { return done == 1; }));
    settle();
    EXPECT_EQ(done, 1);
    EXPECT_EQ(s.value(), 1);
    ZOZOipcPSema(nullptr, s.id);
    signaller.join();
    EXPECT_EQ(done, 2);
    EXPECT_EQ(s.value(), 1);
}

TEST(Semaphore, ThreeWaitersReadMinusThreeAndLeaveOneByOne)
{
    Sema s(0);
    std::atomic<int> passed{0};
    std::vector<std::thread> waiters;
    for (int i = 0; i < 3; ++i)
        waiters.emplace_back([&] {
            ZOZOipcPSema(nullptr, s.id);
            ++passed;
        });
    // Each blocked P counts as -1, so three waiters on a value of 0 read -3.
    ASSERT_TRUE(eventually([&] { return s.value() == -3; }));
    for (int k = 1; k <= 3; ++k) {
        ZOZOipcVSema(nullptr, s.id); // blocks while the previous one is still untaken
        ASSERT_TRUE(eventually([&] { return passed == k; }));
        // After k Vs each waiter taken has left, so 3 - k remain: k = 1 reads -2, k = 3 reads 0.
        EXPECT_EQ(s.value(), -(3 - k));
    }
    for (auto &t : waiters)
        t.join();
    EXPECT_EQ(s.value(), 0);
}

TEST(Semaphore, FreeingWakesWaitersSilentlyDuringShutdown)
{
    ZOZO_SYNC_ST sync{};
    // PSema consults ZOZOSync's Quit to decide whether a failure is printed, so it is set for quit
    // = 1 and then quit = 0.
    ZOZOSync = &sync;
    for (int quit : {1, 0}) {
        sync.Quit = quit;
        int id = ZOZOipcNewSema(nullptr, 0);
        int lock = ZOZOipcNewLock();
        // The lock is held first, so the second SetLock on it blocks like the P on the semaphore.
        ZOZOipcSetLock(nullptr, lock);
        std::atomic<int> returned{0};
        testing::internal::CaptureStderr();
        std::thread p([&] {
            ZOZOipcPSema(nullptr, id);
            ++returned;
        });
        std::thread l([&] {
            ZOZOipcSetLock(nullptr, lock);
            ++returned;
        });
        ASSERT_TRUE(eventually([&] {
            return ZOZOipcSemaVal(nullptr, id) == -1 && ZOZOipcSemaVal(nullptr, lock) == -1;
        }));
        // Removing a semaphore under a waiter wakes it with an error instead of leaving it
        // blocked; both threads must return.
        ZOZOipcFreeSema(nullptr, id);
        ZOZOipcFreeLock(nullptr, lock);
        p.join();
        l.join();
        std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(returned, 2);
        if (quit)
            EXPECT_EQ(err, "");
        else // only P speaks; a lock's failure is always silent
            EXPECT_EQ(
                err,
                "VURE ERROR (ZOZOipcPSema): semop failed (error: 43)\nsemop: Identifier removed\n");
    }
    ZOZOSync = nullptr;
}

TEST(IpcLock, UnsetSetsToOneAndAnyThreadMayRelease)
{
    int lock = ZOZOipcNewLock();
    ASSERT_GE(lock, 1);
    EXPECT_EQ(ZOZOipcSemaVal(nullptr, lock), 1);
    ZOZOipcUnsetLock(nullptr, lock); // releasing a free lock leaves it free, not 2
    EXPECT_EQ(ZOZOipcSemaVal(nullptr, lock), 1);
    ZOZOipcSetLock(nullptr, lock);
    EXPECT_EQ(ZOZOipcSemaVal(nullptr, lock), 0);

    std::atomic<bool> got{false};
    std::thread taker([&] {
        ZOZOipcSetLock(nullptr, lock);
        got = true;
    });
    ASSERT_TRUE(eventually([&] { return ZOZOipcSemaVal(nullptr, lock) == -1; }));
    EXPECT_FALSE(got);
    // A thread that never held the lock releases it, and that is enough to let the waiting taker
    // in.
    std::thread([&] { ZOZOipcUnsetLock(nullptr, lock); }).join(); // not the holder
    taker.join();
    EXPECT_TRUE(got);
    // The taker now holds the lock, so its value is 0 and no waiter is left.
    EXPECT_EQ(ZOZOipcSemaVal(nullptr, lock), 0);
    ZOZOipcFreeLock(nullptr, lock);
}

TEST(IpcLock, GuardsACounterUnderContention)
{
    int lock = ZOZOipcNewLock();
    // A plain long with no atomics: only the lock keeps 4 × 20000 increments at exactly 80000.
    long counter = 0; // guarded by lock
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < 20000; ++i) {
                ZOZOipcSetLock(nullptr, lock);
                ++counter;
                ZOZOipcUnsetLock(nullptr, lock);
            }
        });
    for (auto &t : threads)
        t.join();
    EXPECT_EQ(counter, 80000);
    ZOZOipcFreeLock(nullptr, lock);
}

TEST(Semaphore, HandOffPingPongKeepsEveryToken)
{
    // Two threads hand tokens back and forth through two semaphores; a lost
    // wake-up would hang, a doubled one would break the alternation.
    Sema ping(0), pong(0);
    int turn = 0; // written alternately, ordered by the hand-off
    std::thread other([&] {
        for (int i = 0; i < 20000; ++i) {
            ZOZOipcPSema(nullptr, ping.id);
            // The other thread only ever sees odd turns, the main thread even ones; a doubled V
            // would let one side read the wrong parity.
            EXPECT_EQ(turn, 2 * i + 1);
            ++turn;
            ZOZOipcVSema(nullptr, pong.id);
        }
    });
    for (int i = 0; i < 20000; ++i) {
        EXPECT_EQ(turn, 2 * i);
        ++turn;
        ZOZOipcVSema(nullptr, ping.id);
        ZOZOipcPSema(nullptr, pong.id);
    }
    other.join();
    EXPECT_EQ(turn, 40000);
}

} // namespace
