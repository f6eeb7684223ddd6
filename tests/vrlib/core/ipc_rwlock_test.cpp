// ZOZOLOCK: readers share, a writer waits for the last reader.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "core/ipc_internal.h"
#include "ipc_wait.h"

namespace {

// ZOZONewLock carves its record from the runtime's shared arena.
class RwLockTest : public ::testing::Test {
  protected:
    void SetUp() override
    {
        ZOZOipcInit(&zozo_, 4096);
        // ZOZONewLock finds the arena through ZOZOptr, so the pointer must be set before the lock
        // is made; with no runtime, as in NullLockAndNoArena, the lock comes back null.
        ZOZOptr = &zozo_;
        lock_ = ZOZONewLock();
        ASSERT_NE(lock_, nullptr);
    }
    // Undoes SetUp in reverse: the lock is freed while ZOZOptr still reaches the arena it lives
    // in, and only then is the runtime cleaned up.
    void TearDown() override
    {
        ZOZOFreeLock(lock_);
        ZOZOptr = nullptr;
        ZOZOipcCleanup(&zozo_);
    }
    // The write semaphore reads 1 when free, 0 while readers or a writer hold it, and -1 with one
    // thread blocked on it.
    int writeValue() { return ZOZOipcSemaVal(&zozo_, lock_->write); }
    ZOZO_ST zozo_{};
    ZOZOLOCK lock_ = nullptr;
};

TEST_F(RwLockTest, TwoReadersShareAndAWriterWaitsForBoth)
{
    ZOZOSetReadLock(lock_);
    std::thread second([&] { ZOZOSetReadLock(lock_); });
    second.join(); // did not block
    EXPECT_EQ(lock_->readers, 2);

    std::atomic<bool> writing{false};
    std::thread writer([&] {
        ZOZOSetWriteLock(lock_);
        writing = true;
        ZOZOUnsetWriteLock(lock_);
    });
    // Reading -1 shows the writer is really blocked in ZOZOSetWriteLock rather than not yet
    // started.
    ASSERT_TRUE(eventually([&] { return writeValue() == -1; }));
    // Dropping one of two readers must not let the writer through; settle gives it time to get
    // past wrongly.
    ZOZOUnsetReadLock(lock_);
    settle();
    EXPECT_FALSE(writing);
    // The second read lock is released by a thread other than the one that took it, and only this
    // last release lets the writer in.
    std::thread([&] { ZOZOUnsetReadLock(lock_); }).join();
    writer.join();
    EXPECT_TRUE(writing);
    EXPECT_EQ(lock_->readers, 0);
    EXPECT_EQ(writeValue(), 1);
}

TEST_F(RwLockTest, ReadUnlockWithoutReadLockChangesNothing)
{
    // An unlock with no reader leaves the count at 0 rather than -1 and does not free the write
    // semaphore twice.
    ZOZOUnsetReadLock(lock_);
    EXPECT_EQ(lock_->readers, 0);
    EXPECT_EQ(writeValue(), 1);
    // The next reader still shuts writers out.
    ZOZOSetReadLock(lock_);
    EXPECT_EQ(lock_->readers, 1);
    EXPECT_EQ(writeValue(), 0);
    ZOZOUnsetReadLock(lock_);
    EXPECT_EQ(writeValue(), 1);
}

TEST_F(RwLockTest, WriterShutsReadersOut)
{
    ZOZOSetWriteLock(lock_);
    std::atomic<bool> reading{false};
    std::thread reader([&] {
        ZOZOSetReadLock(lock_);
        reading = true;
        ZOZOUnsetReadLock(lock_);
    });
    // The reader is blocked on the same write semaphore a writer would wait on, so the value shows
    // it as one waiter.
    ASSERT_TRUE(eventually([&] { return writeValue() == -1; }));
    EXPECT_FALSE(reading);
    ZOZOUnsetWriteLock(lock_);
    reader.join();
    EXPECT_TRUE(reading);
}

TEST(RwLockEdges, NullLockAndNoArena)
{
    // Every lock call is given nullptr and must return without touching anything.
    ZOZOFreeLock(nullptr);
    ZOZOSetReadLock(nullptr);
    ZOZOUnsetReadLock(nullptr);
    ZOZOSetWriteLock(nullptr);
    ZOZOUnsetWriteLock(nullptr);
    EXPECT_EQ(ZOZONewLock(), nullptr); // no runtime, no arena
}

} // namespace
