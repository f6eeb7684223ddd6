// The runtime user arena behind ZOZOMalloc. Touches ZOZOptr and the option
// words, so it has a process of its own.
#include <gtest/gtest.h>

#include <cstring>

#include "core/ipc_internal.h"

namespace {

TEST(RuntimeUserArena, DefaultIsEightMegabytesAndWritesTheOption)
{
    ZOZO_ST zozo{};
    ZOZOptr = &zozo;
    ASSERT_EQ(ZOZOOptions[0], -1);
    EXPECT_EQ(ZOZOMalloc(4), nullptr); // no arena yet
    ZOZOMallocInit(&zozo);
    EXPECT_EQ(ZOZOOptions[0], 0x800000);
    ASSERT_NE(zozo.shmem, nullptr);
    EXPECT_EQ(zozo.shmem->size, 0x800000u);
    ASSERT_NE(zozo.shmem->arena, nullptr);
    auto *arena = static_cast<zozo::ipc::ArenaHeader *>(zozo.shmem->arena);
    EXPECT_EQ(zozo::ipc::blockAt(arena, arena->freeList)->size, 0x800000u - 24);

    // The whole arena is usable, and a block freed can be had again.
    char *p = static_cast<char *>(ZOZOMalloc(0x800000 - 24));
    ASSERT_NE(p, nullptr);
    std::memset(p, 0xab, 0x800000 - 24);
    EXPECT_EQ(ZOZOMalloc(4), nullptr);
    ZOZOFree(p);
    EXPECT_EQ(ZOZOMalloc(0x800000 - 24), p);

    ZOZOMallocCleanup(&zozo);
    EXPECT_EQ(zozo.shmem, nullptr);
    ZOZOMallocCleanup(&zozo); // nothing left to delete
    ZOZOptr = nullptr;
}

} // namespace
