// Device configuration text: good lines apply to their device only, bad lines
// are reported with file and line and skipped, leaving the defaults.
#include <cctype>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "haptics/internal/DeviceConfig.h"

namespace {

using voxhaptics::DeviceConfig;
using voxhaptics::parseDeviceConfig;

// Runs the parser over `text` as if it were a file named "test.conf" and returns what it built;
// `errors` is replaced with everything reported, so reusing one string across calls keeps only the
// latest parse.
DeviceConfig parse(const std::string &text, std::string &errors,
                   const std::string &device = "Default PHANToM")
{
    std::istringstream in(text);
    std::ostringstream err;
    DeviceConfig c = parseDeviceConfig(device, in, "test.conf", err);
    errors = err.str();
    return c;
}

// Every field a bad line could have touched still holds the built-in default.
void expectDefaults(const DeviceConfig &c)
{
    // A default-constructed DeviceConfig carries the built-in values, and each field is compared
    // against it one by one; print_stats_at_stop and script_path are not among them here.
    const DeviceConfig d;
    EXPECT_EQ(c.backend, d.backend);
    EXPECT_EQ(c.socket_path, d.socket_path);
    // All six workspace bounds are compared, so a line that fixes only some of them still fails.
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(c.workspace_mm[i], d.workspace_mm[i]);
    EXPECT_EQ(c.max_force_n, d.max_force_n);
    EXPECT_EQ(c.max_stiffness_n_per_mm, d.max_stiffness_n_per_mm);
    EXPECT_EQ(c.stiffness_n_per_mm, d.stiffness_n_per_mm);
    EXPECT_EQ(c.damping_n_s_per_mm, d.damping_n_s_per_mm);
    EXPECT_EQ(c.period_us, d.period_us);
    EXPECT_EQ(c.force_ramp_ms, d.force_ramp_ms);
    EXPECT_EQ(c.recovery_ramp_ms, d.recovery_ramp_ms);
    EXPECT_EQ(c.outage_limit_ms, d.outage_limit_ms);
    EXPECT_EQ(c.late_limit_us, d.late_limit_us);
    EXPECT_EQ(c.silent_limit_ms, d.silent_limit_ms);
    EXPECT_EQ(c.realtime_priority, d.realtime_priority);
    EXPECT_EQ(c.wake_early_us, d.wake_early_us);
    EXPECT_EQ(c.desk_hand_depth_mm, d.desk_hand_depth_mm);
    EXPECT_EQ(c.desk_hand_sink_mm_per_s, d.desk_hand_sink_mm_per_s);
}

// The message is only a fragment: the test finds it anywhere in the report, so the wording around
// it may change freely.
struct BadLine {
    const char *line;
    const char *message; // part of the report
};

// Each row hits one failure class: an unknown key or value, a missing '=', an unclosed section, a
// wrong count of workspace numbers, min above max, out-of-range or non-numeric values, and nan,
// inf or overflowing numbers that must not slip through as valid.
const BadLine kBadLines[] = {
    {"backend = phantom", "unknown backend"},
    {"backend =", "unknown backend"},
    {"colour = red", "unknown key"},
    {"just some words", "expected key = value"},
    {"[Default PHANToM", "without closing"},
    {"socket =", "1 to 100 characters"},
    {"workspace_mm = -80 80 -60 60 -50", "six integers"},
    {"workspace_mm = -80 80 -60 60 -50 50 7", "more than six"},
    {"workspace_mm = 80 -80 -60 60 -50 50", "minimum above maximum"},
    {"workspace_mm = a b c d e f", "six integers"},
    {"max_force_n = -1", "from 0 to 50"},
    {"max_force_n = 3.3N", "from 0 to 50"},
    {"max_force_n = nan", "from 0 to 50"},
    {"max_force_n = inf", "from 0 to 50"},
    {"max_force_n = 1e400", "from 0 to 50"},
    {"max_stiffness_n_per_mm = 11", "from 0 to 10"},
    {"stiffness_n_per_mm = ", "from 0 to 10"},
    {"damping_n_s_per_mm = 2", "from 0 to 1"},
    {"period_us = 1000.5", "from 250 to 10000"},
    {"period_us = 0", "from 250 to 10000"},
    {"period_us = 99999999999999999999999", "from 250 to 10000"},
    {"force_ramp_ms = -5", "from 0 to 10000"},
    {"recovery_ramp_ms = 1001", "from 0 to 1000"},
    {"outage_limit_ms = 0", "from 1 to 10000"},
    {"late_limit_us = 10", "from 100 to 100000"},
    {"silent_limit_ms = 0", "from 1 to 10000"},
    {"wake_early_us = 900", "from 0 to 500"},
    {"realtime_priority = maybe", "yes or no"},
    {"print_stats_at_stop = 2", "yes or no"},
    {"desk_hand_depth_mm = -0.1", "from 0 to 5"},
    {"desk_hand_depth_mm = deep", "from 0 to 5"},
    {"desk_hand_sink_mm_per_s = 1000", "from 0 to 100"},
};

class BadConfigLine : public ::testing::TestWithParam<BadLine> {};

TEST_P(BadConfigLine, IsReportedWithFileAndLineAndChangesNothing)
{
    const BadLine &b = GetParam();
    std::string errors;
    // The bad line is line 3, inside the device's section.
    const DeviceConfig c =
        parse("# comment\n[Default PHANToM]\n" + std::string(b.line) + "\n", errors);
    // Both the severity prefix and the "file:line:" position must appear, not just the message
    // fragment.
    EXPECT_NE(errors.find("ERROR: (haptics configuration) test.conf:3: "), std::string::npos)
        << errors;
    EXPECT_NE(errors.find(b.message), std::string::npos) << errors;
    expectDefaults(c);
}

INSTANTIATE_TEST_SUITE_P(Table, BadConfigLine, ::testing::ValuesIn(kBadLines),
                         [](const auto &info) {
                             // gtest needs unique test names; the index keeps them unique even if
                             // two lines map to the same sanitised text.
                             std::string name = "line" + std::to_string(info.index) + "_";
                             for (const char *c = info.param.line; *c; ++c)
                                 name += std::isalnum(static_cast<unsigned char>(*c)) ? *c : '_';
                             return name;
                         });

TEST(BadConfigLine, AnOverlongSocketPathIsRejected)
{
    std::string errors;
    const DeviceConfig c = parse("socket = /" + std::string(120, 's') + "\n", errors);
    EXPECT_NE(errors.find("test.conf:1: socket path must have 1 to 100"), std::string::npos)
        << errors;
    expectDefaults(c);
}

TEST(BadConfigLine, GoodLinesAroundABadOneStillApply)
{
    std::string errors;
    const DeviceConfig c = parse("[Default PHANToM]\n"
                                 "max_force_n = 2.5\n"
                                 "period_us = fast\n"
                                 "backend = script   # trailing comment\n"
                                 "script = path/to/file.txt\n"
                                 "desk_hand_depth_mm = 1.5\n"
                                 "desk_hand_sink_mm_per_s = 0\n",
                                 errors);
    EXPECT_NE(errors.find("test.conf:3:"), std::string::npos) << errors;
    EXPECT_EQ(errors.find("test.conf:2:"), std::string::npos) << errors;
    EXPECT_EQ(c.max_force_n, 2.5);
    EXPECT_EQ(c.period_us, 1000);
    EXPECT_EQ(c.backend, "script");
    EXPECT_EQ(c.script_path, "path/to/file.txt");
    EXPECT_EQ(c.desk_hand_depth_mm, 1.5);
    EXPECT_EQ(c.desk_hand_sink_mm_per_s, 0.0);
}

TEST(ConfigSections, KeysApplyToTheirDeviceAndGlobalKeysToAll)
{
    // The key before any section applies to every device, and a section's keys override it for
    // that device only: the default device gets 2 N from the global line and period 500, while
    // "Left arm" gets 1 N and keeps the default period of 1000.
    const std::string text = "max_force_n = 2\n"
                             "[Left arm]\n"
                             "max_force_n = 1\n"
                             "workspace_mm = -1 1 -2 2 -3 3\n"
                             "[Default PHANToM]\n"
                             "period_us = 500\n";
    std::string errors;
    const DeviceConfig def = parse(text, errors);
    // Only the first parse's errors are checked; the second call overwrites `errors` without a
    // check.
    EXPECT_TRUE(errors.empty()) << errors;
    EXPECT_EQ(def.max_force_n, 2.0);
    EXPECT_EQ(def.period_us, 500);
    EXPECT_EQ(def.workspace_mm[0], -80);
    const DeviceConfig left = parse(text, errors, "Left arm");
    EXPECT_EQ(left.max_force_n, 1.0);
    EXPECT_EQ(left.period_us, 1000);
    EXPECT_EQ(left.workspace_mm[5], 3);
}

TEST(ConfigSafetyLimits, StiffnessAboveTheDeviceLimitIsCappedWithAWarning)
{
    std::string errors;
    // A stiffness of 3 over a limit of 0.5 is not rejected as a bad line but capped to 0.5,
    // reported as a WARNING rather than an ERROR.
    const DeviceConfig c = parse("max_stiffness_n_per_mm = 0.5\nstiffness_n_per_mm = 3\n", errors);
    EXPECT_NE(errors.find("WARNING: (haptics configuration)"), std::string::npos) << errors;
    EXPECT_EQ(c.stiffness_n_per_mm, 0.5);
}

TEST(ConfigFile, BinaryGarbageAndAnUnterminatedLastLineNeverStopTheParse)
{
    std::string text = "[Default PHANToM]\n";
    text += std::string("\x01\x02\xff\xfe=\x7f", 6) + std::string(1, '\0') + "zz\n";
    text += std::string(100000, 'x') + "\n";
    // The last line has no newline and must still be applied.
    text += "max_force_n = 1.5"; // no newline at the end of the file
    std::string errors;
    const DeviceConfig c = parse(text, errors);
    EXPECT_NE(errors.find("test.conf:2:"), std::string::npos) << errors;
    EXPECT_NE(errors.find("test.conf:3: expected key = value"), std::string::npos) << errors;
    EXPECT_EQ(c.max_force_n, 1.5);
}

// The environment overrides and reports a value it cannot use. This process
// only: the variables are process-wide.
TEST(ConfigEnvironment, ABadDeviceOverrideIsReportedAndIgnored)
{
    ::setenv("VOXMOLD_HAPTICS_CONF", "/nonexistent/haptics.conf", 1);
    ::setenv("VOXMOLD_HAPTIC_DEVICE", "usb:/dev/phantom", 1);
    std::ostringstream err;
    // The variables are removed right after loading, before any expectation, so later tests in
    // this process see a clean environment.
    const DeviceConfig c = voxhaptics::loadDeviceConfig("Default PHANToM", err);
    ::unsetenv("VOXMOLD_HAPTIC_DEVICE");
    ::unsetenv("VOXMOLD_HAPTICS_CONF");
    EXPECT_NE(err.str().find("cannot open /nonexistent/haptics.conf"), std::string::npos)
        << err.str();
    EXPECT_NE(err.str().find("VOXMOLD_HAPTIC_DEVICE=\"usb:/dev/phantom\""), std::string::npos)
        << err.str();
    // With the config file missing and the device override unusable, the backend falls back to
    // "virtual".
    EXPECT_EQ(c.backend, "virtual");
}

// The shipped file reads without a complaint and says what the built-in
// defaults say (among them: no socket path, so the per-user default holds).
TEST(ShippedConfig, ReadsCleanlyAndMatchesTheDefaults)
{
    const char *source = std::getenv("ZOZO_SOURCE_DIR");
    // The test runner must export ZOZO_SOURCE_DIR; without it the shipped file cannot be found and
    // the test stops here.
    ASSERT_NE(source, nullptr);
    const std::string path = std::string(source) + "/etc/haptics.conf";
    std::ifstream file(path);
    ASSERT_TRUE(file) << path;
    std::ostringstream err;
    const DeviceConfig c = parseDeviceConfig("Default PHANToM", file, path, err);
    // An empty report means no warnings either, not just no errors.
    EXPECT_EQ(err.str(), "");
    expectDefaults(c);
    EXPECT_EQ(c.print_stats_at_stop, DeviceConfig().print_stats_at_stop);
}

} // namespace
