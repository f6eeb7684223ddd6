// Which X display each pipe opens: its own display string, or, when that is
// empty, the display the program was started with.
#include "child_process.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>

using zozotest::ChildOptions;
using zozotest::ChildResult;
using zozotest::runChild;
using zozotest::TempDir;

namespace {

std::string read_file(const std::string &path)
{
    std::ifstream in(path);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Two pipes, the first on a display of its own, the second with an empty
// display string. Neither display exists, so no window opens and no X server
// is needed; each wall's init command, which runs in the environment the
// pipe's display thread opens its display from, records DISPLAY.
TEST(DisplayString, AnEmptyDisplayStringOpensTheDisplayTheProgramStartedWith)
{
    TempDir home;
    ChildOptions o;
    o.env["HOME"] = home.path();
    o.env["ZOZO_HOME"] = home.path();
    o.env["DISPLAY"] = ":4712";
    o.env.erase("ZOZODEBUGCONFIG");
    o.cwd = home.path();
    o.timeout_s = 60;
    o.env["ZOZO_TEST_DEFAULTS"] = "walls front left;"
                                  "walldisplay front :4711 window 64x64+0+0;"
                                  "walldisplay left - window 64x64+100+0;"
                                  "wallinitcommand front echo \"$DISPLAY\" > front.display;"
                                  "wallinitcommand left echo \"$DISPLAY\" > left.display";
    ChildResult r = runChild({std::string(ZOZO_CHILD_DIR) + "/frames_child"}, o);
    SCOPED_TRACE("--- stdout\n" + r.out + "--- stderr\n" + r.err);
    ASSERT_FALSE(r.timed_out);
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_NE(r.out.find("three frames: yes"), std::string::npos);
    EXPECT_EQ(read_file(home.file("front.display")), ":4711\n");
    EXPECT_EQ(read_file(home.file("left.display")), ":4712\n")
        << "not the display the first pipe put into the environment";
    EXPECT_NE(r.err.find("Unable to open display ':4712'"), std::string::npos);
}

} // namespace
