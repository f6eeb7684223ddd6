// Whole display runs, one runtime per child process on this test's private
// X server: windows per pipe, both barriers every frame, viewports moved into
// the pipe's window, Escape read through ZOZOgetbutton, a pipe whose display
// cannot be opened, and the display-data sequence.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

#include "support/child_process.h"

namespace {

std::string child_path()
{
    return std::string(getenv("ZOZO_BINARY_DIR")) + "/tests/vrlib/core/display_child";
}

zozotest::ChildResult run(const std::string &scenario, const std::string &defaults,
                          double timeout = 60)
{
    zozotest::TempDir home;
    zozotest::ChildOptions o;
    o.env["HOME"] = home.path();
    o.env["ZOZO_HOME"] = home.path();
    o.env["ZOZO_TEST_DEFAULTS"] = defaults;
    o.cwd = home.path();
    o.timeout_s = timeout;
    return zozotest::runChild({child_path(), scenario}, o);
}

bool has(const zozotest::ChildResult &r, const std::string &text)
{
    return r.out.find(text) != std::string::npos || r.err.find(text) != std::string::npos;
}

const char *kCommon = "units feet;displaymode mono;stereobuffer false;";

TEST(DisplayLoop, TwoWindowPipesDrawTheSameFramesAndStopCleanly)
{
    auto r =
        run("frames",
            std::string(kCommon) +
                "walls front left;walleyes front left;walleyes left left;"
                "walldisplay front - window 320x240+0+0;walldisplay left - window 200x100+400+30");
    ASSERT_FALSE(r.timed_out) << r.err;
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_TRUE(has(r, "READY pipes=2")) << r.out;
    EXPECT_TRUE(has(r, "draws=1,1 out_of_step=0")) << r.out;
    EXPECT_TRUE(has(r, "window0=320x240+0+0 window1=200x100+400+30")) << r.out;
    EXPECT_TRUE(has(r, "viewport front=0,0,320,240")) << r.out;
    EXPECT_TRUE(has(r, "VURE pipe #0 (front) started")) << r.err;
    EXPECT_TRUE(has(r, "VURE pipe #1 (left) started")) << r.err;
    // Each display thread says goodbye once.
    size_t exits = 0;
    for (size_t at = r.err.find("VURE child exiting"); at != std::string::npos;
         at = r.err.find("VURE child exiting", at + 1))
        exits++;
    EXPECT_EQ(exits, 2u) << r.err;
}

TEST(DisplayLoop, FullScreenWallsOnOneDisplayShareOneWindowWithViewportsMovedIntoIt)
{
    auto r = run("frames", std::string(kCommon) +
                               "walls front left;walleyes front left;walleyes left left;"
                               "walldisplay front - 640x480+0+0;walldisplay left - 640x480+640+0");
    ASSERT_FALSE(r.timed_out) << r.err;
    EXPECT_TRUE(has(r, "READY pipes=1")) << r.out;
    EXPECT_TRUE(has(r, "window0=1280x480+0+0")) << r.out;
    EXPECT_TRUE(has(r, "viewport front=0,0,640,480")) << r.out;
    EXPECT_TRUE(has(r, "viewport left=640,0,640,480")) << r.out;
}

TEST(DisplayLoop, EscapeTypedIntoTheWindowEndsTheApplicationLoop)
{
    zozotest::TempDir home;
    zozotest::ChildOptions o;
    o.env["HOME"] = home.path();
    o.env["ZOZO_HOME"] = home.path();
    o.env["ZOZO_TEST_DEFAULTS"] =
        std::string(kCommon) +
        "walls front;walleyes front left;walldisplay front - window 300x300+0+0";
    o.cwd = home.path();
    o.timeout_s = 60;
    // Type Escape into the window (pointer over it: focus follows the pointer)
    // until the child has seen it and gone.
    std::thread typist([] {
        for (int i = 0; i < 40; i++) {
            std::this_thread::sleep_for(std::chrono::milliseconds(500));
            if (std::system("xdotool mousemove 150 874 keydown Escape sleep 0.2 keyup Escape "
                            ">/dev/null 2>&1") != 0)
                break;
        }
    });
    auto r = zozotest::runChild({child_path(), "escape"}, o);
    typist.detach();
    ASSERT_FALSE(r.timed_out) << r.err;
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_TRUE(has(r, "escape seen at frame 1")) << r.out;
}

TEST(DisplayLoop, APipeWhoseDisplayCannotBeOpenedKeepsTheFrameGoingWithoutDrawing)
{
    auto r =
        run("nodisplay",
            std::string(kCommon) + "walls front;walleyes front left;walldisplay front :4711", 60);
    ASSERT_FALSE(r.timed_out) << r.err;
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_TRUE(has(r, "VURE ERROR (ZOZOInitXDisplay): Unable to open display ':4711'")) << r.err;
    EXPECT_TRUE(has(r, "frames advance=1")) << r.out;
}

const char *kNoTracker = "trackertype none;controllertype none;";
const char *kOneWindow = "walls front;walleyes front left;walldisplay front - window 300x300+0+0;";
const char *kTwoWindows = "walls front left;walleyes front left;walleyes left left;"
                          "walldisplay front - window 160x120+0+0;"
                          "walldisplay left - window 160x120+200+0;";

// Escape typed into the window, with the simulator's tracker thread and with
// no tracker at all: the master display thread reads its window's events
// every frame either way.
TEST(DisplayLoop, EscapeIsSeenWithAndWithoutATracker)
{
    for (const char *tracker : {"", kNoTracker}) {
        zozotest::TempDir home;
        zozotest::ChildOptions o;
        o.env["HOME"] = home.path();
        o.env["ZOZO_HOME"] = home.path();
        o.env["ZOZO_TEST_DEFAULTS"] = std::string(kCommon) + tracker + kOneWindow;
        o.cwd = home.path();
        o.timeout_s = 60;
        std::atomic<bool> done{false};
        std::thread typist([&done] {
            for (int i = 0; i < 40 && !done; i++) {
                std::this_thread::sleep_for(std::chrono::milliseconds(500));
                if (std::system("xdotool mousemove 150 874 keydown Escape sleep 0.2 keyup Escape "
                                ">/dev/null 2>&1") != 0)
                    break;
            }
        });
        auto r = zozotest::runChild({child_path(), "escape"}, o);
        done = true;
        typist.join();
        ASSERT_FALSE(r.timed_out) << "tracker: '" << tracker << "'\n" << r.err;
        EXPECT_EQ(r.exit_code, 0) << r.err;
        EXPECT_TRUE(has(r, "escape seen at frame 1")) << "tracker: '" << tracker << "'\n" << r.out;
    }
}

// A resized window resizes its channel's viewport at a following frame, and
// the window's event queue stays drained however much the pointer moves,
// with and without a tracker.
TEST(DisplayLoop, ResizeReachesTheViewportAndTheEventQueueStaysDrained)
{
    for (const char *tracker : {"", kNoTracker}) {
        auto r = run("resize", std::string(kCommon) + tracker + kOneWindow);
        ASSERT_FALSE(r.timed_out) << r.err;
        EXPECT_EQ(r.exit_code, 0) << r.err;
        EXPECT_TRUE(has(r, "viewport after resize=200x120 moved=1"))
            << "tracker: '" << tracker << "'\n"
            << r.out;

        r = run("event-queue", std::string(kCommon) + tracker + kOneWindow);
        ASSERT_FALSE(r.timed_out) << r.err;
        EXPECT_EQ(r.exit_code, 0) << r.err;
        EXPECT_TRUE(has(r, "bounded=1")) << "tracker: '" << tracker << "'\n" << r.out;
    }
}

// The second pipe's display does not exist; the application's frame
// callback meets the other display threads every frame, as voxmold's shell
// does. The pipe without a window must not leave the others waiting.
TEST(DisplayLoop, APipeWithoutAWindowDoesNotStallAFrameCallbackThatMeetsTheOthers)
{
    auto r =
        run("windowless-barrier",
            std::string(kCommon) + "walls front left;walleyes front left;walleyes left left;"
                                   "walldisplay front - window 160x120+0+0;walldisplay left :4711",
            40);
    ASSERT_FALSE(r.timed_out) << r.out << r.err;
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_TRUE(has(r, "VURE ERROR (ZOZOInitXDisplay): Unable to open display ':4711'")) << r.err;
    EXPECT_TRUE(has(r, "frames advance=1")) << r.out;
}

// Both pipes draw exactly the same frame numbers, in order, up to the last
// one before ZOZOHalt: no pipe runs a frame the other does not, even when
// the stop comes in the middle of one. Several lives, since where the stop
// lands varies.
TEST(DisplayLoop, TwoPipesDrawExactlyTheSameFramesToTheEnd)
{
    for (int life = 0; life < 8; life++) {
        auto r = run("lockstep", std::string(kCommon) + kTwoWindows, 60);
        ASSERT_FALSE(r.timed_out) << "life " << life << "\n" << r.err;
        EXPECT_EQ(r.exit_code, 0) << r.err;
        EXPECT_TRUE(has(r, "lockstep=1")) << "life " << life << ": " << r.out;
    }
}

// At the end of a run every display thread closes its X connection right
// after the same barrier. Xlib's extension libraries count the connections
// of the process in records of their own without a lock, so two closes at
// once can free such a record twice (a crash in about one two-pipe run in
// thirty). The runtime closes its connections one at a time; here each
// close lingers, so overlapping ones would be seen.
TEST(DisplayLoop, DisplayThreadsCloseTheirConnectionsOneAtATime)
{
    auto r = run("close-together", std::string(kCommon) + kTwoWindows, 60);
    ASSERT_FALSE(r.timed_out) << r.err;
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_TRUE(has(r, "closes=2 most_at_once=1")) << r.out;
}

// Frames of 150 ms and a click of a few milliseconds: the application sees
// the mouse button down for a frame, and ZOZOButtonChange reports the press
// and the release of the simulator controller's button.
TEST(DisplayLoop, AClickShorterThanAFrameIsSeen)
{
    auto r = run("click", std::string(kCommon) + kOneWindow);
    ASSERT_FALSE(r.timed_out) << r.err;
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_TRUE(has(r, "click seen=1 button changes=+1-1")) << r.out;
}

// Two simulator pipes and the tracker thread: both windows read the view
// keys and the command socket while the tracker thread runs the simulator.
// The keypad turns the outside view from both display threads, D and C and
// the "device" command ask for the simulated sensors to start again, "matrix"
// replaces the rotation. The rotation stays a rotation, the wand chosen with
// F2 stays chosen, one socket is bound, and (under ThreadSanitizer) nothing
// races. In a network namespace of its own, so the port is this test's.
TEST(Simulator, TwoSimulatorPipesAndTheTrackerThreadShareTheSimulatorState)
{
    if (std::system("unshare -n true >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "needs unshare -n (a network namespace of its own)";
    zozotest::TempDir home;
    zozotest::ChildOptions o;
    o.env["HOME"] = home.path();
    o.env["ZOZO_HOME"] = home.path();
    o.env["ZOZO_TEST_SIM_PORT"] = "7788";
    o.env["ZOZO_TEST_DEFAULTS"] =
        "simulator y;serialtracking n;simulatornumwands 2;simulatorcommandport 7788;" +
        std::string(kCommon) +
        "walls simulator simulator1;walleyes simulator left;walleyes simulator1 left;"
        "walldisplay simulator - window 200x200+0+0;walldisplay simulator1 - window "
        "200x200+300+0";
    o.cwd = home.path();
    o.timeout_s = 120;
    auto r = zozotest::runChild({"/usr/bin/unshare", "-n", "/bin/sh", "-c",
                                 "ip link set lo up && exec \"$0\" \"$@\"", child_path(),
                                 "sim-two-pipes"},
                                o);
    ASSERT_FALSE(r.timed_out) << r.err;
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_TRUE(has(r, "sockets=1 wand=1 rigid=1")) << r.out << r.err;
    EXPECT_FALSE(has(r, "failed to bind")) << r.err;
    EXPECT_FALSE(has(r, "ThreadSanitizer")) << r.err;
}

TEST(Callbacks, InitialisationRunsOncePerPipePerRegistrationAndStopWaitsForItsFrame)
{
    auto r = run("init-once", std::string(kCommon) + kTwoWindows);
    ASSERT_FALSE(r.timed_out) << r.err;
    EXPECT_EQ(r.exit_code, 0) << r.err;
    for (const char *line :
         {"inits after one registration=1,1", "inits after two registrations=2,2",
          "stop fn at return=1,1 later=1,1 drawn_after_stop=0"})
        EXPECT_TRUE(has(r, line)) << line << "\n" << r.out;
}

TEST(Callbacks, RegistrationAndShutdownFromADisplayThreadAreRefused)
{
    auto r = run("display-misuse", std::string(kCommon) + kTwoWindows);
    ASSERT_FALSE(r.timed_out) << r.err;
    EXPECT_EQ(r.exit_code, 0) << r.err;
    for (const char *line :
         {"VURE WARNING: ZOZOInitApplication called from display process\n",
          "VURE WARNING: ZOZOFrameFunction called from display process\n",
          "VURE WARNING: ZOZODisplay called from display process\n",
          "VURE WARNING: ZOZOStopApplication called from display process\n",
          "VURE WARNING: ZOZOFrameFunction called from display process\n",
          "VURE WARNING: ZOZOExit called from display process\n", "VURE EXITING .....\n",
          "VURE WARNING: ZOZOExit called from display process\n"})
        EXPECT_TRUE(has(r, line)) << line << "\n" << r.err;
    EXPECT_TRUE(has(r, "still running=1")) << r.out;
}

TEST(DisplayData, PassesAreSeenWholeFromTheNextFrameOn)
{
    auto r = run("displaydata", kCommon);
    ASSERT_FALSE(r.timed_out) << r.err;
    EXPECT_EQ(r.exit_code, 0) << r.err;
    for (const char *line :
         {"ids=-1,-2 unpassed_size=0 unpassed_zero=1 changed=0", "before_switch=0",
          "after_switch=first size=10 changed=1", "quiet_frame=first size=10 changed=0",
          "during_frame=first", "newest=thir size=4", "oversized_pass=16",
          "dup_null=1 shared_bucket=1,1 missing=0,1", "buffers_aligned=1",
          "switched=1,1,1 unpassed=0"})
        EXPECT_TRUE(has(r, line)) << line << "\n" << r.out << r.err;
    EXPECT_TRUE(has(r, "VURE ERROR (ZOZOAllocDisplayDataByID): ID 7 already exists")) << r.err;
}

} // namespace
