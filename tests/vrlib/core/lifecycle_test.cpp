// Start-up, misuse and shutdown of the runtime, one runtime life per child
// process (the runtime's state is process-wide and ZOZOExit ends the process).
#include "child_process.h"
#include "sysv_objects.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

using zozotest::ChildOptions;
using zozotest::ChildResult;
using zozotest::runChild;
using zozotest::TempDir;

namespace {

std::string childPath() { return std::string(ZOZO_CHILD_DIR) + "/lifecycle_child"; }

// An isolated environment: no configuration file of the machine or the user
// is read, so the runtime starts from the simulator set of values.
struct Isolated {
    TempDir home;
    ChildOptions options(const std::string &defaults, double timeout = 60.0) const
    {
        ChildOptions o;
        o.env["HOME"] = home.path();
        o.env["ZOZO_HOME"] = home.path();
        o.env["ZOZO_TEST_DEFAULTS"] = defaults;
        o.env.erase("ZOZODEBUGCONFIG");
        o.cwd = home.path();
        o.timeout_s = timeout;
        return o;
    }
};

// With 'walls *' there is no active wall: no pipe, the dummy display thread.
const char *kNoPipes = "walls *";

bool hasDisplay() { return getenv("DISPLAY") != nullptr; }

// Positions of the given lines in text, in order; fails when one is missing
// or out of order.
void expectInOrder(const std::string &text, const std::vector<std::string> &lines)
{
    size_t at = 0;
    for (const auto &line : lines) {
        size_t found = text.find(line, at);
        ASSERT_NE(found, std::string::npos) << "missing or out of order: \"" << line << "\"\nin:\n"
                                            << text;
        at = found + line.size();
    }
}

TEST(LifecycleMisuse, ExitBeforeAnythingWarnsAndEndsWithStatusOne)
{
    Isolated iso;
    ChildResult r = runChild({childPath(), "exit-before-init"}, iso.options(kNoPipes));
    EXPECT_EQ(r.exit_code, 1);
    expectInOrder(r.err,
                  {"VURE EXITING .....\n", "VURE WARNING: ZOZOExit called before ZOZOInit\n"});
}

TEST(LifecycleMisuse, ExitAfterConfigureOnlyWarnsAndLeavesNothingBehind)
{
    Isolated iso;
    std::set<int> semsBefore = zozotest::semaphoreSets();
    ChildResult r = runChild({childPath(), "exit-after-configure"}, iso.options(kNoPipes));
    EXPECT_EQ(r.exit_code, 1);
    expectInOrder(r.err, {"VURE WARNING: ZOZOExit called before ZOZOInit\n"});
    EXPECT_TRUE(zozotest::segmentsCreatedBy(r.pid).empty());
    EXPECT_EQ(zozotest::semaphoreSets(), semsBefore);
}

TEST(LifecycleMisuse, RegistrationsBeforeConfigureAreRefused)
{
    Isolated iso;
    ChildResult r = runChild({childPath(), "register-before-configure"}, iso.options(kNoPipes));
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.err, "VURE WARNING: ZOZOInitApplication called before ZOZOConfigure\n"
                     "VURE WARNING: ZOZOFrameFunction called before ZOZOConfigure\n"
                     "VURE WARNING: ZOZODisplay called before ZOZOConfigure\n"
                     "VURE WARNING: ZOZOStopApplication called before ZOZOConfigure\n");
    // Queries answer sensibly on a runtime that does not exist yet.
    EXPECT_EQ(r.out, "unique=0 type=103 pipes=0 pipe=-1 master=0 time=0\n");
}

TEST(LifecycleMisuse, InvalidOptionsButtonsAndCallbackKindsGiveTheirMessages)
{
    Isolated iso;
    ChildResult r = runChild({childPath(), "misuse"}, iso.options(kNoPipes));
    EXPECT_EQ(r.exit_code, 7) << r.err;
    expectInOrder(r.err, {"VURE ERROR (ZOZOSetOption): Invalid option 999\n",
                          "VURE ERROR (ZOZOSetOption): Invalid option 0\n",
                          "VURE ERROR (ZOZOButtonChange): button # 0 out of range\n",
                          "VURE ERROR (ZOZOButtonChange): button # 33 out of range\n",
                          "VURE ERROR (ZOZOAddCallback): Invalid callback type: 91\n",
                          "VURE ERROR (ZOZOAddCallback): Invalid callback type: 98\n",
                          "VURE ERROR: ZOZODisplayBarrier called by non-display process"});
    EXPECT_EQ(r.out, "change0=0 change33=0\nunique=41 type=103 id1=1 id2=2\n");
}

// A whole life: configure, register before and after ZOZOInit, wait for
// frames, ZOZODisplaySync, stop the application, exit.
void runWholeLife(const std::string &defaults, bool dummyDisplay)
{
    Isolated iso;
    std::set<int> semsBefore = zozotest::semaphoreSets();
    ChildResult r = runChild({childPath(), "run"}, iso.options(defaults));
    ASSERT_FALSE(r.timed_out) << r.err;
    EXPECT_EQ(r.exit_code, 0) << r.err;
    std::vector<std::string> expected = {"VURE Multi-threaded Version 3.1.1 (Feb 4 2004)\n"};
    if (dummyDisplay) {
        // The dummy thread's greeting may come before or after ZOZOInit's.
        expected.push_back("VURE WARNING: No pipes are active\n");
        EXPECT_NE(r.err.find("VURE dummy display process started: PID="), std::string::npos);
    }
    expected.push_back("VURE Initialization successful ....\n");
    expected.push_back("VURE WARNING: ZOZOInit() called more than once\n");
    expected.push_back("VURE EXITING .....\n");
    expected.push_back("VURE child exiting (process ");
    expectInOrder(r.err, expected);
    EXPECT_NE(r.out.find("advanced=1"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("fps_positive=1 time_positive=1 stopped=1"), std::string::npos) << r.out;
    if (!dummyDisplay) // the dummy display thread calls no callback
        EXPECT_NE(r.out.find("frames_called=1 inits_called=1"), std::string::npos) << r.out;
    EXPECT_TRUE(zozotest::segmentsCreatedBy(r.pid).empty());
    EXPECT_EQ(zozotest::semaphoreSets(), semsBefore);
}

TEST(LifecycleRun, WithoutPipesTheDummyDisplayKeepsFramesGoing) { runWholeLife(kNoPipes, true); }

TEST(LifecycleRun, SimulatorWindowRunsCallbacksAndStops)
{
    if (!hasDisplay())
        GTEST_SKIP() << "needs an X server";
    runWholeLife("", false);
}

TEST(LifecycleRun, HaltReturnsToTheCaller)
{
    Isolated iso;
    ChildResult r = runChild({childPath(), "halt-returns"}, iso.options(kNoPipes));
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out, "halt returned\n");
}

// After ZOZOHalt every global that pointed into the released shared memory
// is gone: queries answer as for a runtime that was never configured,
// registrations are refused, ZOZOInit does not start it again, and a second
// stop is a stop before ZOZOInit.
TEST(LifecycleMisuse, CallsAfterHaltTakeTheNotConfiguredPath)
{
    Isolated iso;
    ChildResult r = runChild({childPath(), "after-halt"}, iso.options(kNoPipes));
    ASSERT_FALSE(r.timed_out) << r.err;
    EXPECT_EQ(r.signal, 0) << r.err;
    EXPECT_EQ(r.exit_code, 1) << r.err;
    EXPECT_NE(r.out.find("after halt: button=0 valuator=0 frame=0 time=0 pipes=0 pipe=-1 "
                         "master=0 masterwall=0 change=0 units=0 stereo=0 viewport_untouched=1 "
                         "data=0,0,0,0 later=0 block=0 lock=0"),
              std::string::npos)
        << r.out << r.err;
    expectInOrder(r.err, {"VURE WARNING: ZOZOFrameFunction called before ZOZOConfigure\n",
                          "VURE WARNING: ZOZOStopApplication called before ZOZOConfigure\n",
                          "VURE WARNING: ZOZOInit() called after ZOZOHalt\n",
                          "VURE WARNING: ZOZOExit called before ZOZOInit\n"});
    EXPECT_TRUE(zozotest::segmentsCreatedBy(r.pid).empty());
}

// A thread the runtime never registered gets no identity of a runtime
// thread: not the master display thread (index 0 here is the dummy
// display's), no pipe, no X connection, no channel.
TEST(LifecycleThreads, AnUnregisteredThreadIsNoDisplayThread)
{
    Isolated iso;
    ChildResult r = runChild({childPath(), "unregistered-thread"}, iso.options(kNoPipes));
    ASSERT_FALSE(r.timed_out) << r.err;
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_NE(r.out.find("worker unique=0 type=0 master=0 pipe=-1 display=0 viewport_untouched=1"),
              std::string::npos)
        << r.out;
}

// In checked builds a thread-bound function stops a caller from the wrong
// thread with a message naming it.
TEST(LifecycleThreads, FrameEndWorkFromTheWrongThreadIsStopped)
{
    Isolated iso;
    ChildResult r = runChild({childPath(), "wrong-thread"}, iso.options(kNoPipes));
    ASSERT_FALSE(r.timed_out) << r.err;
    if (r.out.find("checks off") != std::string::npos) {
        GTEST_SKIP() << "thread checks are compiled into debug and sanitizer builds only";
    }
    EXPECT_EQ(r.signal, SIGABRT) << r.out << r.err;
    EXPECT_EQ(r.out.find("not stopped"), std::string::npos) << r.out;
    EXPECT_NE(r.err.find("VURE ERROR: ZOZOUpdateSensors called from the wrong thread"),
              std::string::npos)
        << r.err;
}

// Killed with SIGKILL while running: the kernel must reclaim every shared
// object, because the runtime marks them for removal as soon as they exist.
TEST(LifecycleKill, NothingOutlivesAKilledProcess)
{
    Isolated iso;
    std::set<int> semsBefore = zozotest::semaphoreSets();
    ChildOptions o = iso.options(kNoPipes);
    o.ready_marker = "READY";
    o.signal_on_ready = SIGKILL;
    ChildResult r = runChild({childPath(), "wait-for-kill"}, o);
    EXPECT_EQ(r.signal, SIGKILL) << r.err;
    EXPECT_NE(r.out.find("READY 1"), std::string::npos);
    EXPECT_TRUE(zozotest::segmentsCreatedBy(r.pid).empty());
    EXPECT_EQ(zozotest::semaphoreSets(), semsBefore);
}

// Shutdown always completes: a hundred configure/init/exit lives (ten at a
// time), none hangs past its deadline, none leaves a shared object.
TEST(LifecycleCycles, HundredLivesAllEndCleanly)
{
    const int kLives = 100, kAtOnce = 10;
    std::set<int> semsBefore = zozotest::semaphoreSets();
    for (int batch = 0; batch < kLives / kAtOnce; batch++) {
        std::vector<ChildResult> results(kAtOnce);
        std::vector<std::thread> runners;
        for (int i = 0; i < kAtOnce; i++) {
            runners.emplace_back([&, i] {
                Isolated iso;
                bool windowed = hasDisplay() && (batch + i) % 2 == 1;
                results[i] = runChild({childPath(), "quick-exit"},
                                      iso.options(windowed ? "" : kNoPipes, 60.0));
            });
        }
        for (auto &t : runners)
            t.join();
        for (const auto &r : results) {
            ASSERT_FALSE(r.timed_out) << "a life hung:\n" << r.err;
            ASSERT_EQ(r.exit_code, 0) << r.err;
            ASSERT_TRUE(zozotest::segmentsCreatedBy(r.pid).empty());
        }
    }
    EXPECT_EQ(zozotest::semaphoreSets(), semsBefore);
}

} // namespace
