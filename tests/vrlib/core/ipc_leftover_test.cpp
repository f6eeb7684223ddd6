// Nothing of ours may stay on the machine after the process ends, however it
// ends: a child makes the shared arena, a user arena, semaphores and a barrier,
// then cleans up and exits, exits without cleaning up, or is killed.
#include <gtest/gtest.h>

#include <csignal>
#include <set>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

#include "core/ipc_internal.h"
#include "sysv_objects.h"

namespace {

enum class Ending { CleanExit, PlainExit, Killed };

void childBody(int ready, int go, Ending ending)
{
    ZOZO_ST zozo{};
    ZOZOipcInit(&zozo, 0x40000);
    void *arena = ZOZOUserSharedMemory(0x10000);
    int sema = ZOZOipcNewSema(&zozo, 0);
    ZOZO_BARRIER_ST *barrier = ZOZOipcNewBarrier(&zozo);
    bool made = zozo.ipc != nullptr && arena != nullptr && sema != 0 && barrier != nullptr &&
                ZOZOArenaMalloc(100, arena) != nullptr;
    char c = made ? 'y' : 'n';
    if (write(ready, &c, 1) != 1 || read(go, &c, 1) != 1)
        _exit(3);
    if (ending == Ending::CleanExit) {
        ZOZOipcFreeBarrier(&zozo, barrier);
        ZOZOipcFreeSema(&zozo, sema);
        ZOZODeleteUserSharedMemory(arena);
        ZOZOipcCleanup(&zozo);
    }
    _exit(0);
}

class LeftoverTest : public ::testing::TestWithParam<Ending> {};

TEST_P(LeftoverTest, NoSegmentOrSemaphoreRemains)
{
    std::set<int> semsBefore = zozotest::semaphoreSets();
    int ready[2], go[2];
    ASSERT_EQ(pipe(ready), 0);
    ASSERT_EQ(pipe(go), 0);
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0)
        childBody(ready[1], go[0], GetParam());

    char c = 0;
    ASSERT_EQ(read(ready[0], &c, 1), 1);
    EXPECT_EQ(c, 'y');
    // While the child lives its two segments are visible (already marked for
    // removal), which shows the check below can see them.
    EXPECT_EQ(zozotest::segmentsCreatedBy(child).size(), 2u);

    if (GetParam() == Ending::Killed)
        kill(child, SIGKILL);
    else
        ASSERT_EQ(write(go[1], "x", 1), 1);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    if (GetParam() == Ending::Killed)
        EXPECT_TRUE(WIFSIGNALED(status));
    else
        EXPECT_EQ(status, 0);

    EXPECT_TRUE(zozotest::segmentsCreatedBy(child).empty());
    std::set<int> semsAfter = zozotest::semaphoreSets();
    for (long id : semsAfter)
        EXPECT_TRUE(semsBefore.count(id)) << "semaphore set " << id << " appeared";
    for (int fd : {ready[0], ready[1], go[0], go[1]})
        close(fd);
}

INSTANTIATE_TEST_SUITE_P(Endings, LeftoverTest,
                         ::testing::Values(Ending::CleanExit, Ending::PlainExit, Ending::Killed));

} // namespace
