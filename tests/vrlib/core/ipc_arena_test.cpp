// The shared arena's bump allocator and the user arenas' first-fit allocator.
#include <gtest/gtest.h>

#include <utility>
#include <vector>

#include "core/ipc_internal.h"

using zozo::ipc::ArenaHeader;
using zozo::ipc::blockAt;

namespace {

// Each test gets a fresh shared arena of only 64 bytes, so a few calls fill it; used() is how far
// the bump pointer next has moved past base.
class SharedArenaTest : public ::testing::Test {
  protected:
    void SetUp() override { ZOZOipcInit(&zozo_, 64); }
    void TearDown() override { ZOZOipcCleanup(&zozo_); }
    long used() const { return zozo_.ipc->next - zozo_.ipc->base; }
    ZOZO_ST zozo_{};
};

TEST_F(SharedArenaTest, RoundsSmallBlocksToFourAndAlignsWideOnes)
{
    ASSERT_NE(zozo_.ipc, nullptr);
    // A 5-byte request is rounded up to 8, so the next block starts 8 bytes on and used() reads 8.
    char *a = static_cast<char *>(ZOZOipcCalloc(&zozo_, 1, 5));
    EXPECT_EQ(a, zozo_.ipc->base);
    EXPECT_EQ(used(), 8);
    char *b = static_cast<char *>(ZOZOipcCalloc(&zozo_, 1, 4));
    EXPECT_EQ(b, a + 8);
    EXPECT_EQ(used(), 12);
    // A block that may hold a pointer starts on an 8-byte boundary.
    char *c = static_cast<char *>(ZOZOipcCalloc(&zozo_, 3, 4));
    // The 12-byte block skips from 12 to 16, leaving 4 bytes unused, so used() becomes 16 + 12 =
    // 28.
    EXPECT_EQ(c, a + 16);
    EXPECT_EQ(used(), 28);
    // The call hands back zeroed memory, checked over all 3 × 4 bytes.
    for (int i = 0; i < 12; ++i)
        EXPECT_EQ(c[i], 0);
}

TEST_F(SharedArenaTest, FullArenaGivesNullAndStaysUnchanged)
{
    // After 40 bytes, 24 of the 64 remain, so 25 must fail, and so must a count times size that
    // wraps past 32 bits.
    ASSERT_NE(ZOZOipcCalloc(&zozo_, 1, 40), nullptr);
    long before = used();
    EXPECT_EQ(ZOZOipcCalloc(&zozo_, 1, 64 - 40 + 1), nullptr);
    EXPECT_EQ(ZOZOipcCalloc(&zozo_, 0x10000, 0x10000), nullptr); // count × size overflows 32 bits
    // Neither failure moves the bump pointer, so the last 24 bytes can still be taken.
    EXPECT_EQ(used(), before);
    EXPECT_NE(ZOZOipcCalloc(&zozo_, 1, 64 - 40), nullptr); // exactly what is left
    EXPECT_EQ(used(), 64);
}

// Cleanup accepts a null state and one never initialised, allocation from an uninitialised state
// gives null, and cleanup clears ipc so a second call does nothing.
TEST(SharedArenaLifecycle, CleanupWithoutArenaDoesNothing)
{
    ZOZO_ST zozo{};
    ZOZOipcCleanup(nullptr);
    ZOZOipcCleanup(&zozo);
    EXPECT_EQ(ZOZOipcCalloc(&zozo, 1, 4), nullptr);
    ZOZOipcInit(&zozo, 4096);
    ZOZOipcCleanup(&zozo);
    EXPECT_EQ(zozo.ipc, nullptr);
    ZOZOipcCleanup(&zozo);
}

// A user arena of 4096 bytes: one free block of 4072 at offset 12.
class UserArenaTest : public ::testing::Test {
  protected:
    static constexpr unsigned kBytes = 4096;
    // kWhole is the size of the first free block: the 4096 bytes less a 12-byte arena header and
    // one 12-byte block header.
    static constexpr unsigned kWhole = kBytes - 24;
    void SetUp() override
    {
        // The handle points at the ArenaHeader and block offsets count from it, so offset 0 can
        // end a list and mark a block with no predecessor.
        handle_ = ZOZOUserSharedMemory(kBytes);
        ASSERT_NE(handle_, nullptr);
        arena_ = static_cast<ArenaHeader *>(handle_);
    }
    void TearDown() override { ZOZODeleteUserSharedMemory(handle_); }

    // The free list as (offset, size) pairs, checking its back links.
    std::vector<std::pair<uint32_t, uint32_t>> freeBlocks() const
    {
        std::vector<std::pair<uint32_t, uint32_t>> out;
        uint32_t prev = 0;
        for (uint32_t off = arena_->freeList; off != 0; off = blockAt(arena_, off)->next) {
            EXPECT_EQ(blockAt(arena_, off)->prev, prev);
            out.emplace_back(off, blockAt(arena_, off)->size);
            prev = off;
        }
        return out;
    }
    uint32_t offsetOf(void *p) const
    {
        // The user pointer sits right after the block's 12-byte header, so the header's offset is
        // the pointer's distance from the handle less 12: 24 − 12 = 12 for the first block.
        return static_cast<uint32_t>(static_cast<char *>(p) - static_cast<char *>(handle_)) - 12;
    }
    uint32_t sizeOf(void *p) const { return blockAt(arena_, offsetOf(p))->size; }
    void *alloc(unsigned size) { return ZOZOArenaMalloc(size, handle_); }
    void release(void *p) { ZOZOArenaFree(p, handle_); }

    using Blocks = std::vector<std::pair<uint32_t, uint32_t>>;
    void *handle_ = nullptr;
    ArenaHeader *arena_ = nullptr;
};

TEST_F(UserArenaTest, FreshArenaIsOneFreeBlock)
{
    // The int just before the handle is the arena's id word; only its sign is checked.
    EXPECT_EQ(*(static_cast<int *>(handle_) - 1) >= 0, true); // the id word
    EXPECT_EQ(freeBlocks(), (Blocks{{12, kWhole}}));
    EXPECT_EQ(arena_->usedList, 0u);
    // A semaphore value of 1 means no allocation or free is holding the arena lock.
    EXPECT_EQ(ZOZOipcSemaVal(nullptr, arena_->lock), 1); // lock free
}

TEST_F(UserArenaTest, SplitThenFreeMergesBack)
{
    void *p = alloc(100);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(offsetOf(p), 12u);
    EXPECT_EQ(sizeOf(p), 100u);
    // The 100-byte block takes offset 12, so the remainder starts at 12 + 12 + 100 = 124 with 4072
    // − 112 = 3960 bytes.
    EXPECT_EQ(freeBlocks(), (Blocks{{12 + 12 + 100, kWhole - 100 - 12}}));
    EXPECT_EQ(arena_->usedList, 12u);
    release(p);
    // Freeing merges the remainder back, restoring the single block and emptying the used list.
    EXPECT_EQ(freeBlocks(), (Blocks{{12, kWhole}}));
    EXPECT_EQ(arena_->usedList, 0u);
}

TEST_F(UserArenaTest, SlackOfAtMost28BytesStaysWithTheBlock)
{
    struct Case {
        unsigned request;
        uint32_t blockSize;
        Blocks freeAfter;
    };
    // A request is rounded up to a multiple of 4; if the free block exceeds it by 28 or less the
    // whole block is handed out, otherwise the excess less a 12-byte header becomes a new free
    // block: kWhole − 32 leaves 32 − 12 = 20, kWhole − 27 becomes kWhole − 24 and keeps its 24 of
    // slack, and 0 gives an empty block.
    const Case cases[] = {
        {kWhole, kWhole, {}},
        {kWhole - 28, kWhole, {}},
        {kWhole - 32, kWhole - 32, {{12 + 12 + kWhole - 32, 20}}},
        {kWhole - 27, kWhole, {}}, // rounded up to a multiple of 4 first
        {5, 8, {{12 + 12 + 8, kWhole - 8 - 12}}},
        {0, 0, {{12 + 12, kWhole - 12}}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.request);
        void *p = alloc(c.request);
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(sizeOf(p), c.blockSize);
        EXPECT_EQ(freeBlocks(), c.freeAfter);
        release(p);
        EXPECT_EQ(freeBlocks(), (Blocks{{12, kWhole}}));
    }
}

TEST_F(UserArenaTest, TooLargeGivesNullAndChangesNothing)
{
    void *p = alloc(1000);
    Blocks before = freeBlocks();
    // With 1000 bytes and a header taken, kWhole no longer fits, and the largest unsigned request
    // fails as well.
    EXPECT_EQ(alloc(kWhole), nullptr);
    EXPECT_EQ(alloc(0xffffffffu), nullptr);
    EXPECT_EQ(freeBlocks(), before);
    EXPECT_EQ(arena_->usedList, offsetOf(p));
    // Both failures leave the free list and used list as they were.
    EXPECT_EQ(ZOZOipcSemaVal(nullptr, arena_->lock), 1); // lock released on failure
}

TEST_F(UserArenaTest, FirstFitTakesLowestHoleThatIsLargeEnough)
{
    void *a = alloc(40);
    void *b = alloc(100);
    void *c = alloc(200);
    void *d = alloc(100); // keeps c apart from the tail
    release(a);
    release(c);
    // The free list is kept in offset order: a, then c, then the tail past d's 100 bytes and
    // header.
    EXPECT_EQ(freeBlocks(), (Blocks{{offsetOf(a), 40},
                                    {offsetOf(c), 200},
                                    {offsetOf(d) + 112, freeBlocks()[2].second}}));
    void *e = alloc(60); // a is too small, c is the first fit
    EXPECT_EQ(e, c);
    EXPECT_EQ(sizeOf(e), 60u);
    // Splitting c leaves a free block at c + 12 + 60 with 200 − 60 − 12 = 128 bytes, still second
    // in the list.
    EXPECT_EQ(freeBlocks()[1], std::make_pair(offsetOf(c) + 12 + 60, uint32_t{200 - 60 - 12}));
    void *f = alloc(20); // a now fits: taken whole (slack 20)
    EXPECT_EQ(f, a);
    EXPECT_EQ(sizeOf(f), 40u);
    (void)b;
}

// Allocation pushes onto the head of the used list, and freeing a middle block relinks its
// neighbours both ways.
TEST_F(UserArenaTest, UsedListIsNewestFirst)
{
    void *a = alloc(16);
    void *b = alloc(16);
    void *c = alloc(16);
    EXPECT_EQ(arena_->usedList, offsetOf(c));
    release(b);
    EXPECT_EQ(blockAt(arena_, offsetOf(c))->next, offsetOf(a));
    EXPECT_EQ(blockAt(arena_, offsetOf(a))->prev, offsetOf(c));
    release(c);
    EXPECT_EQ(arena_->usedList, offsetOf(a));
    EXPECT_EQ(blockAt(arena_, offsetOf(a))->prev, 0u);
}

// Each parameter is the order, by index, in which the three adjacent blocks are freed.
class AdjacentFreeTest : public UserArenaTest,
                         public ::testing::WithParamInterface<std::vector<int>> {};

// Blocks a, b, c side by side, followed by a used guard block; freeing a, b
// and c in any order must end with one block covering all three.
TEST_P(AdjacentFreeTest, MergesInAnyOrder)
{
    void *blocks[3] = {alloc(40), alloc(64), alloc(100)};
    void *guard = alloc(8);
    Blocks tail = freeBlocks();
    for (int i : GetParam())
        release(blocks[i]);
    // Merging absorbs two of the three block headers, so the joined block at offset 12 is 40 + 64
    // + 100 + 24 = 228 bytes; the used guard keeps it apart from the tail.
    Blocks expected{{12, 40 + 64 + 100 + 2 * 12}};
    expected.insert(expected.end(), tail.begin(), tail.end());
    EXPECT_EQ(freeBlocks(), expected);
    release(guard);
    // Freeing the guard joins everything back into the one block of kWhole.
    EXPECT_EQ(freeBlocks(), (Blocks{{12, kWhole}}));
}

INSTANTIATE_TEST_SUITE_P(Orders, AdjacentFreeTest,
                         ::testing::Values(std::vector<int>{0, 1, 2}, std::vector<int>{1, 0, 2},
                                           std::vector<int>{2, 1, 0}, std::vector<int>{0, 2, 1},
                                           std::vector<int>{2, 0, 1}));

TEST(UserArenaEdges, TinyOrMissingArenas)
{
    EXPECT_EQ(ZOZOArenaMalloc(4, nullptr), nullptr);
    ZOZOArenaFree(nullptr, nullptr);
    ZOZODeleteUserSharedMemory(nullptr);
    void *tiny = ZOZOUserSharedMemory(20); // no room for a block header
    ASSERT_NE(tiny, nullptr);
    // 20 bytes hold the 12-byte arena header but not a 12-byte block header as well, so even a
    // zero-byte request fails.
    EXPECT_EQ(ZOZOArenaMalloc(0, tiny), nullptr);
    ZOZODeleteUserSharedMemory(tiny);
}

} // namespace
