// Stylus script files: bad and truncated lines are reported and skipped, a
// file with nothing usable is refused (and the device falls back to the
// virtual one), and good frames play back interpolated.
#include <cctype>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "haptics/internal/DeviceConfig.h"
#include "haptics/internal/HapticDeviceFactory.h"
#include "haptics/internal/StylusScript.h"

namespace {

using voxhaptics::StylusScript;
using voxhaptics::Vec3;

// A line that parse must reject, paired with a piece of the message it is expected to print. Each
// entry becomes its own parameterized case.
struct BadScriptLine {
    const char *line;
    const char *message;
};

// Each is line 2, after one good frame at t = 0.
const BadScriptLine kBadScriptLines[] = {
    {"10 1 2 3", "expected \"t_ms x_mm y_mm z_mm button\""}, // cut short
    {"10 1 2", "expected"},
    {"10 1 2 3 1 9", "expected"}, // extra field
    {"10 1 2 3 one", "expected"},
    {"10 1 2 3.5.5 1", "expected"},
    {"ten 1 2 3 1", "expected"},
    {"loopy", "expected"},
    {"10 nan 2 3 1", "expected"}, // not a number to the stream
    {"10 1 inf 3 1", "expected"},
    {"10 1 1e999 3 1", "expected"},
    {"10 1 2 20000 1", "within 10 m"},
    {"10 1 2 3 2", "button must be 0 or 1"},
    {"10 1 2 3 -1", "button must be 0 or 1"},
    {"0 1 2 3 1", "time does not rise"},
    {"-5 1 2 3 1", "time does not rise"},
};

class BadScript : public ::testing::TestWithParam<BadScriptLine> {};

TEST_P(BadScript, LineIsReportedAndSkipped)
{
    const BadScriptLine &b = GetParam();
    std::istringstream in("0 0 0 0 0\n" + std::string(b.line) + "\n20 4 4 4 1\n");
    std::ostringstream errors;
    StylusScript script;
    // parse still returns true: a bad line costs only that line, and the file as a whole stays
    // usable.
    ASSERT_TRUE(script.parse(in, "path.txt", errors));
    EXPECT_NE(errors.str().find("ERROR: (stylus script) path.txt:2: "), std::string::npos)
        << errors.str();
    EXPECT_NE(errors.str().find(b.message), std::string::npos) << errors.str();
    // The frames around it still play: halfway is halfway between them.
    Vec3 p;
    // button starts true so the test can tell that sample writes false rather than leaving the
    // variable untouched.
    bool button = true;
    // At 10 ms the position is halfway from x = 0 to x = 4, which gives 2. The button is expected
    // to be the earlier frame's 0, not the later frame's 1.
    script.sample(10.0, p, button);
    EXPECT_DOUBLE_EQ(p.x, 2.0);
    EXPECT_FALSE(button);
    // A duration of 20 shows that the bad line's time was not kept as a frame.
    EXPECT_DOUBLE_EQ(script.duration_ms(), 20.0);
}

// Test names are built from the line itself; for example, entry 0, "10 1 2 3", gives
// line0_10_1_2_3. Characters that are not letters or digits become underscores, and the index
// prefix keeps lines that map to the same text apart.
INSTANTIATE_TEST_SUITE_P(Table, BadScript, ::testing::ValuesIn(kBadScriptLines),
                         [](const auto &info) {
                             std::string name = "line" + std::to_string(info.index) + "_";
                             for (const char *c = info.param.line; *c; ++c)
                                 name += std::isalnum(static_cast<unsigned char>(*c)) ? *c : '_';
                             return name;
                         });

struct UnusableScript {
    const char *name;
    std::string text;
};

class Unusable : public ::testing::TestWithParam<UnusableScript> {};

TEST_P(Unusable, IsRefusedWithAMessage)
{
    std::istringstream in(GetParam().text);
    std::ostringstream errors;
    StylusScript script;
    EXPECT_FALSE(script.parse(in, "s.txt", errors));
    // Every unusable input, even an empty one, is expected to give the same message naming the
    // file.
    EXPECT_NE(errors.str().find("s.txt: no usable key frame"), std::string::npos) << errors.str();
    // p and button start away from the expected result, so the checks prove that sample wrote the
    // origin and a released button even after a failed parse.
    Vec3 p{9, 9, 9};
    bool button = true;
    script.sample(5.0, p, button); // still safe to sample
    EXPECT_EQ(p.x, 0.0);
    EXPECT_FALSE(button);
}

// The inputs are: empty text; only comments, blank lines and a bare loop line; a first frame cut
// short; ten raw bytes given with an explicit length so their zero bytes are kept; and one 1 MiB
// line with no newline.
INSTANTIATE_TEST_SUITE_P(
    Table, Unusable,
    ::testing::Values(UnusableScript{"empty", ""},
                      UnusableScript{"only_comments", "# nothing\n   \n# here\nloop\n"},
                      UnusableScript{"cut_in_the_first_line", "0 1.5 2"},
                      UnusableScript{"binary", std::string("\x7f"
                                                           "ELF\x02\x01\x01\0\0\0",
                                                           10)},
                      UnusableScript{"one_huge_line", std::string(1 << 20, '7')}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(ScriptFile, TruncatedLastFrameIsDroppedAndTheRestPlays)
{
    // A recording cut off while it was being written: no newline, no button.
    std::istringstream in("# recorded\n0 0 0 0 0\n100 10 0 0 1\n200 20 0 0 1\n300 30 0");
    std::ostringstream errors;
    StylusScript script;
    ASSERT_TRUE(script.parse(in, "cut.txt", errors));
    EXPECT_NE(errors.str().find("cut.txt:5:"), std::string::npos) << errors.str();
    // The duration ends at the last whole frame, at 200 ms.
    EXPECT_DOUBLE_EQ(script.duration_ms(), 200.0);
    Vec3 p;
    bool button = false;
    // 150 ms is halfway between the frames at 100 ms (x 10) and 200 ms (x 20), so x is 15. Both
    // frames are pressed, so button is true.
    script.sample(150.0, p, button);
    EXPECT_DOUBLE_EQ(p.x, 15.0);
    EXPECT_TRUE(button);
    script.sample(1e9, p, button); // after the end the path holds still
    EXPECT_DOUBLE_EQ(p.x, 20.0);
}

TEST(ScriptFile, LoopStartsThePathOver)
{
    std::istringstream in("0 0 0 0 0\n10 10 0 0 1\nloop\n");
    std::ostringstream errors;
    StylusScript script;
    ASSERT_TRUE(script.parse(in, "loop.txt", errors));
    Vec3 p;
    bool button = false;
    script.sample(25.0, p, button); // 25 ms is 5 ms into the second pass
    // 5 is halfway along the 0 to 10 mm segment that the two frames span.
    EXPECT_DOUBLE_EQ(p.x, 5.0);
}

TEST(ScriptFile, AMissingOrUnusableScriptFallsBackToTheVirtualDevice)
{
    const std::string bad_path = ::testing::TempDir() + "unusable-stylus-script.txt";
    std::ofstream(bad_path) << "this is not a stylus path\n";
    // The two inputs fail in different ways: a path that cannot be opened, and a file whose only
    // line is not a frame. Each must still give a device.
    for (const std::string &path : {std::string("/nonexistent/stylus.txt"), bad_path}) {
        voxhaptics::DeviceConfig config;
        config.device_name = "script fallback";
        config.backend = "script";
        config.script_path = path;
        std::ostringstream errors;
        // Instead of null, the factory is expected to return the virtual backend and write the
        // reason to errors.
        const auto device = voxhaptics::makeHapticDevice(config, errors);
        ASSERT_NE(device, nullptr);
        EXPECT_STREQ(device->backendName(), "virtual");
        EXPECT_NE(errors.str().find("stylus script unusable"), std::string::npos) << errors.str();
    }
    std::remove(bad_path.c_str());
}

} // namespace
