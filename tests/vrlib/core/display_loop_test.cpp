// Whole display runs, one runtime per child process on this test's private
// X server: windows per pipe, both barriers every frame, viewports moved into
// the pipe's window, Escape read through ZOZOgetbutton, a pipe whose display
// cannot be opened, and the display-data sequence.
#include <gtest/gtest.h>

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

TEST(DisplayData, PassesAreSeenWholeFromTheNextFrameOn)
{
    auto r = run("displaydata", kCommon);
    ASSERT_FALSE(r.timed_out) << r.err;
    EXPECT_EQ(r.exit_code, 0) << r.err;
    for (const char *line :
         {"ids=-1,-2 unpassed_size=0 unpassed_zero=1 changed=0", "before_switch=0",
          "after_switch=first size=10 changed=1", "quiet_frame=first size=10 changed=0",
          "during_frame=first", "newest=thir size=4", "oversized_pass=16",
          "dup_null=1 shared_bucket=1,1 missing=0,1", "buffers_aligned=1"})
        EXPECT_TRUE(has(r, line)) << line << "\n" << r.out << r.err;
    EXPECT_TRUE(has(r, "VURE ERROR (ZOZOAllocDisplayDataByID): ID 7 already exists")) << r.err;
}

} // namespace
