// Tokenizer, value readers and name tables of the configuration language.
#include <cmath>
#include <set>
#include <string>

#include "config_test_util.h"

namespace {

// Gives each case a writable copy of its text and a cursor at the start, because the readers
// advance the cursor and the tokenizer cuts tokens inside the buffer.
struct Line {
    explicit Line(const std::string &text) : buffer(text), cursor(&buffer[0]) {}
    std::string buffer;
    // Declared after buffer so that buffer is already built when &buffer[0] is taken in the
    // initializer; swapping the two members would aim cursor into an unconstructed string.
    char *cursor;
};

TEST(ConfigTokenizer, SplitsOnBlanksTabsAndNewlinesInPlace)
{
    Line line("  alpha\tbeta \n gamma\n");
    EXPECT_STREQ(NextToken(&line.cursor), "alpha");
    EXPECT_STREQ(NextToken(&line.cursor), "beta");
    EXPECT_STREQ(NextToken(&line.cursor), "gamma");
    EXPECT_EQ(NextToken(&line.cursor), nullptr);
    // Once the tokens are used up, every further call returns null, and the cursor stays on the
    // terminating zero.
    EXPECT_EQ(NextToken(&line.cursor), nullptr); // stays at the end
    EXPECT_EQ(*line.cursor, '\0');
}

TEST(ConfigTokenizer, CrlfLineEndsReadLikeNewlines)
{
    // The carriage return is treated as a separator, so no stray "\r" token is left before the
    // end.
    Line line("front\r\n");
    EXPECT_STREQ(NextToken(&line.cursor), "front");
    EXPECT_EQ(NextToken(&line.cursor), nullptr);
}

TEST(ConfigValues, IntegersFollowTheLowerCaseHexRule)
{
    // Only a lower-case 0x prefix reads as hex, so "0X10" gives 0. Hex 0xffffffff wraps to -1,
    // while decimal text beyond the int range clamps to 2147483647 or -2147483648. An empty or
    // non-numeric word gives 0, and "12abc" keeps its leading 12.
    struct Case {
        const char *text;
        int value;
    } cases[] = {
        {"0x10", 16},
        {"0X10", 0},
        {"-42", -42},
        {"", 0},
        {"0x20000", 0x20000},
        {"0xffffffff", -1},
        {"99999999999", 2147483647},
        {"-99999999999", -2147483647 - 1},
        {"junk", 0},
        {"12abc", 12},
    };
    for (const Case &c : cases) {
        Line line(c.text);
        EXPECT_EQ(ZOZOConfigGetInt(&line.cursor), c.value) << c.text;
    }
}

TEST(ConfigValues, FlagIsFalseOnlyForWordsBeginningWithN)
{
    // Only the first letter decides: n or N gives 0, and anything else gives 1, including "0",
    // which does not begin with n.
    struct Case {
        const char *text;
        int value;
    } cases[] = {{"y", 1}, {"yes", 1}, {"1", 1},     {"on", 1},
                 {"n", 0}, {"No", 0},  {"never", 0}, {"0", 1}};
    for (const Case &c : cases) {
        Line line(c.text);
        EXPECT_EQ(ZOZOConfigGetFlag(&line.cursor), c.value) << c.text;
    }
}

TEST(ConfigValues, FloatsRejectNonNumbersAndInfinities)
{
    // Not-a-number, infinity and 1e300 (which is beyond float range) all read as 0, the same as
    // empty or non-numeric text.
    struct Case {
        const char *text;
        float value;
    } cases[] = {{"2.5", 2.5f}, {"-1e2", -100.0f}, {"", 0.0f},     {"abc", 0.0f},
                 {"nan", 0.0f}, {"inf", 0.0f},     {"1e300", 0.0f}};
    for (const Case &c : cases) {
        Line line(c.text);
        EXPECT_FLOAT_EQ(ZOZOConfigGetFloat(&line.cursor), c.value) << c.text;
    }
}

TEST(ConfigValues, MeasuresAreConvertedToFeet)
{
    // Each unit converts to feet: 6.35 cm is 6.35 × 0.0328084 ≈ 0.2083 ft, 24 inches is 2 ft, and
    // 1000 mm equals 1 m ≈ 3.28084 ft. With no label or an unknown one such as furlongs, the
    // number stays in feet. Labels ignore case, as "METERS" shows.
    struct Case {
        const char *text;
        double feet;
    } cases[] = {
        {"6.35 cm", 6.35 * 0.0328084}, {"1 m", 3.28084},      {"24 inches", 2.0},
        {"1000 mm", 3.28084},          {"3 ft", 3.0},         {"3", 3.0},
        {"3 furlongs", 3.0},           {"2 METERS", 6.56168},
    };
    for (const Case &c : cases) {
        Line line(c.text);
        EXPECT_NEAR(ZOZOConfigGetMeasure(&line.cursor), c.feet, 1e-5) << c.text;
    }
}

TEST(ConfigValues, MeasureVectorScalesAllValuesAndFillsMissingOnesWithZero)
{
    // v starts uninitialised and keeps earlier values between calls, so each check also shows that
    // the call wrote every entry.
    float v[3];
    // The label after the third number scales all of them: 1.5 m × 3.28084 = 4.92126 ft, and 0
    // stays 0.
    Line origin("1.5 0 1.5 m");
    ZOZOConfigGetMeasureVector(&origin.cursor, v, 3);
    EXPECT_NEAR(v[0], 4.92126, 1e-5);
    EXPECT_FLOAT_EQ(v[1], 0.0f);
    EXPECT_NEAR(v[2], 4.92126, 1e-5);

    Line short_line("1 2 m"); // the label ends the numbers early
    ZOZOConfigGetMeasureVector(&short_line.cursor, v, 3);
    EXPECT_NEAR(v[0], 3.28084, 1e-5);
    EXPECT_NEAR(v[1], 6.56168, 1e-5);
    // The slot the label cut short is filled with zero, not left holding the previous line's
    // 4.92126.
    EXPECT_FLOAT_EQ(v[2], 0.0f);

    Line empty("");
    ZOZOConfigGetMeasureVector(&empty.cursor, v, 3);
    // The previous line left 3.28 and 6.56 in v, so a sum of exactly zero shows that all three
    // entries were overwritten.
    EXPECT_EQ(v[0] + v[1] + v[2], 0.0f);
}

// A unit label after too few numbers ends the vector there: the missing
// values are 0 and the label scales the ones given. That is most likely a
// number left out, so it is said (at the default debug level), naming how
// many values came before the label.
class MeasureVectorLines : public ConfigRecordTest {};

TEST_F(MeasureVectorLines, ALabelAfterTooFewNumbersIsSaid)
{
    // Only a label after fewer than three numbers warns. Three bare numbers, or two with no label,
    // stay silent and read as feet, with a missing value becoming 0.
    struct Case {
        const char *line;
        float x, y, z; // feet
        const char *warning;
    } cases[] = {
        {"origin 1.5 0 1.5 m", 4.92126f, 0, 4.92126f, ""},
        {"origin 1 2 3", 1, 2, 3, ""},
        {"origin 1 2", 1, 2, 0, ""},
        {"origin 1 2 m", 3.28084f, 6.56168f, 0,
         "VURE WARNING: 2 of 3 values before the unit label \"m\"; the missing ones are 0\n"},
        {"origin cm", 0, 0, 0,
         "VURE WARNING: 0 of 3 values before the unit label \"cm\"; the missing ones are 0\n"},
    };
    for (const Case &c : cases) {
        // SetUp set the level to warnings; each case drops it to brief to show that this message
        // still prints at that lower level.
        ZOZODebugConfig = ZOZO_DEBUG_BRIEF;
        std::string err = ApplyCapturing(c.line);
        // Every case writes all three of OrigX, OrigY and OrigZ on the same record, so no value
        // carries over from the previous case.
        EXPECT_NEAR(config_.OrigX, c.x, 1e-5) << c.line;
        EXPECT_NEAR(config_.OrigY, c.y, 1e-5) << c.line;
        EXPECT_NEAR(config_.OrigZ, c.z, 1e-5) << c.line;
        EXPECT_EQ(err, c.warning) << c.line;
    }
    // At silent level the same short line prints nothing. TearDown later puts the level back to
    // brief.
    ZOZODebugConfig = ZOZO_DEBUG_SILENT;
    EXPECT_EQ(ApplyCapturing("origin 1 2 m"), "") << "silent when configuration output is off";
}

// The matrix of a rotation must turn the axis into itself and keep lengths;
// checked against that property rather than against the formula.
TEST(ConfigValues, RotationMatrixKeepsItsAxisAndIsOrthonormal)
{
    ZOZO_ROTATIONMATRIX_ST m;
    // The text is the axis x y z followed by the angle in degrees.
    Line line("1 2 3 37");
    ZOZOConfigGetRotation(&line.cursor, &m);
    // The axis (1, 2, 3) has length √14 ≈ 3.742, so the unit axis is about (0.267, 0.535, 0.802).
    const double n = std::sqrt(14.0), axis[3] = {1 / n, 2 / n, 3 / n};
    for (int c = 0; c < 3; ++c) {
        double rotated = 0; // row vector times matrix, as corners are moved
        for (int r = 0; r < 3; ++r)
            rotated += axis[r] * m.elem[r][c];
        // A rotation leaves its own axis where it is, so the row vector times M must give the same
        // unit axis back.
        EXPECT_NEAR(rotated, axis[c], 1e-6);
    }
    for (int a = 0; a < 3; ++a)
        for (int b = 0; b < 3; ++b) {
            double dot = 0;
            for (int k = 0; k < 3; ++k)
                dot += m.elem[a][k] * m.elem[b][k];
            // Rows of unit length that are mutually perpendicular mean that lengths and angles are
            // kept.
            EXPECT_NEAR(dot, a == b ? 1.0 : 0.0, 1e-6);
        }
    // 90 degrees about y takes x to -z for a row vector (x' = x*M[0][0]...).
    Line quarter("0 1 0 90");
    ZOZOConfigGetRotation(&quarter.cursor, &m);
    // M[0][2] = -1 means the row (1, 0, 0) gets z' = -1, which is the -z direction expected from a
    // quarter turn about y.
    EXPECT_NEAR(m.elem[0][2], -1.0, 1e-6);
}

TEST(ConfigValues, ZeroAxisRotationReportsAndGivesIdentity)
{
    ZOZO_ROTATIONMATRIX_ST m;
    Line line("0 0 0 90");
    ::testing::internal::CaptureStderr();
    ZOZOConfigGetRotation(&line.cursor, &m);
    // The whole captured stderr must match, prefix and newline included, and the matrix below must
    // be the identity.
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "VURE ERROR (ZOZOConfigGetMatrixFromRotation): Rotation axis has length 0\n");
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c)
            EXPECT_EQ(m.elem[r][c], r == c ? 1.0f : 0.0f);
}

TEST(ConfigValues, RestOfLineDropsOnlyTheFinalNewline)
{
    Line line("xset s off  \n");
    // Inner spaces and the trailing spaces are kept; only the final newline is removed.
    EXPECT_STREQ(ZOZOConfigGetRestOfLine(&line.cursor), "xset s off  ");
}

TEST(ConfigNames, WallNamesAndIds)
{
    struct Case {
        const char *name;
        ZOZO_WALL_ID wall;
    } cases[] = {
        {"front", ZOZO_FRONT_WALL},       {"FLOOR", ZOZO_FLOOR_WALL},
        {"screen7", ZOZO_SCREEN7_WALL},   {"desk", ZOZO_SCREEN7_WALL},
        {"zozodesk", ZOZO_SCREEN7_WALL},  {"screen8", ZOZO_SCREEN8_WALL},
        {"screen31", ZOZO_SCREEN31_WALL}, {"simulator2", ZOZO_SIMULATOR2_WALL},
        {"nowhere", ZOZO_BOGUS_WALL},     {"", ZOZO_BOGUS_WALL},
    };
    for (const Case &c : cases)
        EXPECT_EQ(ZOZOWallID(c.name), c.wall) << c.name;
    EXPECT_STREQ(ZOZOWallName(ZOZO_SCREEN7_WALL), "screen7");
    EXPECT_STREQ(ZOZOWallName(ZOZO_SCREEN31_WALL), "screen31");
    EXPECT_STREQ(ZOZOWallName(ZOZO_BOGUS_WALL), "bogus");
    // An id outside the table is named "bogus", the same as the bogus id itself.
    EXPECT_STREQ(ZOZOWallName(static_cast<ZOZO_WALL_ID>(99)), "bogus");
    // Every wall id has a name, and that name leads back to the id.
    for (int wall = 1; wall < ZOZO_NUM_WALL_IDS; ++wall)
        EXPECT_EQ(ZOZOWallID(ZOZOWallName(static_cast<ZOZO_WALL_ID>(wall))), wall);
}

TEST(ConfigNames, TablesMapNamesToTheirIds)
{
    struct Case {
        const ZOZO_CONFIG_NAME_ST *table;
        const char *name;
        int value;
    } cases[] = {
        {ZOZOTrackerNames, "ascension", ZOZO_BIRDS_TRACKER},
        {ZOZOTrackerNames, "spacepad", ZOZO_SPACEPAD_TRACKER},
        {ZOZOBaudNames, "57600", 4097},
        {ZOZOBaudNames, "1200", 9},
        {ZOZODisplayModeNames, "stereo96", ZOZO_STEREO},
        {ZOZOControllerNames, "daemon", ZOZO_DAEMON_CONTROLLER},
        {ZOZOUnitNames, "metric", ZOZO_METERS},
        {ZOZOUnitNames, "english", ZOZO_FEET},
        {ZOZOUnitLabelNames, "metric", -1},
        {ZOZOHemisphereNames, "back", ZOZO_AFT_HEMI},
        {ZOZODistributionNames, "udpip", ZOZO_DIST_UDP},
        {ZOZOEyeNames, "*", ZOZO_BOTH_EYES},
        {ZOZONetworkNames, "y", ZOZO_NET_MCAST},
        {ZOZOBirdSyncNames, "2", ZOZO_BIRDS_SYNC2},
        {ZOZOProjectionTypeNames, "HMD", ZOZO_HMD_PROJECTION},
        {ZOZODeviceNames, "akey", ZOZO_AKEY},
        {ZOZODeviceNames, "SBPERIOD", ZOZO_SBPERIOD},
        {ZOZODeviceNames, "SW0", ZOZO_BUT110},
        {ZOZODeviceNames, "SW31", ZOZO_BUT141},
        {ZOZODeviceNames, "MOUSE1", ZOZO_RIGHTMOUSE},
        {ZOZODeviceNames, "MOUSE3", ZOZO_LEFTMOUSE},
        {ZOZODeviceNames, "NULLDEVICE", -1},
    };
    for (const Case &c : cases)
        EXPECT_EQ(ZOZOConfigLookupName(c.name, c.table), c.value) << c.name;
    EXPECT_STREQ(ZOZODebugConfigKeyword(ZOZO_DIST_TCP, ZOZODistributionNames), "tcp");
    // The reverse lookup of a value missing from a table gives "bogus"; any nonzero boolean prints
    // as "y".
    EXPECT_STREQ(ZOZODebugConfigKeyword(-1, ZOZODistributionNames), "bogus");
    EXPECT_STREQ(ZOZODebugConfigBoolean(5), "y");
    EXPECT_STREQ(ZOZODebugConfigBoolean(0), "n");
}

TEST(ConfigNames, EveryDeviceOfTheEnumerationHasAName)
{
    std::set<int> named;
    // The device table ends at an entry with a null name, so the walk stops there. Several names
    // may share one value.
    for (const ZOZO_CONFIG_NAME_ST *e = ZOZODeviceNames; e->name; ++e)
        named.insert(e->value);
    // Every id from ZOZO_AKEY up to, but not including, ZOZO_NUM_DEVICES needs at least one name.
    for (int device = ZOZO_AKEY; device < ZOZO_NUM_DEVICES; ++device)
        EXPECT_TRUE(named.count(device)) << device;
}

TEST(ConfigNames, UnknownWordWarnsOnlyFromWarningLevelAndLongWordsAreSafe)
{
    ZOZODebugConfig = ZOZO_DEBUG_BRIEF;
    ::testing::internal::CaptureStderr();
    // At brief level an unknown word still returns -1 but prints nothing.
    EXPECT_EQ(ZOZOConfigGetStringID("purple rest", ZOZOUnitNames), -1);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");

    ZOZODebugConfig = ZOZO_DEBUG_WARNINGS;
    ::testing::internal::CaptureStderr();
    // Leading blanks are skipped, and only the first word is looked up and named in the warning.
    EXPECT_EQ(ZOZOConfigGetStringID("  purple rest\n", ZOZOUnitNames), -1);
    EXPECT_EQ(ZOZOConfigGetStringID("   \n", ZOZOUnitNames), -1); // empty: no message
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "VURE WARNING: Unrecognized config string: \"purple\"\n");

    // The 100000-character word only has to give -1 without harm; its warning text is captured and
    // thrown away unchecked.
    std::string long_word(100000, 'm');
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(ZOZOConfigGetStringID(long_word.c_str(), ZOZOUnitNames), -1);
    ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(ZOZOConfigGetStringID("Meters", ZOZOUnitNames), ZOZO_METERS);
    // This test is not a fixture, so nothing else resets the level it changed.
    ZOZODebugConfig = ZOZO_DEBUG_BRIEF;
}

TEST(ConfigKeywordTable, HasEveryNameOnceAndCodesWithoutGaps)
{
    std::set<std::string> names;
    std::set<int> codes;
    for (const ZOZO_CONFIG_NAME_ST *e = ZOZOConfigKeywords; e->name; ++e) {
        // A duplicate name would fail here; every name must also parse back to its own code.
        EXPECT_TRUE(names.insert(e->name).second) << e->name;
        codes.insert(e->value);
        EXPECT_EQ(ZOZOConfigParseKeyword(e->name), e->value);
    }
    // The 121 names share 94 codes through aliases. With codes running from 1 to 94 and 94 of them
    // distinct, none is skipped.
    EXPECT_EQ(names.size(), 121u);
    EXPECT_EQ(codes.size(), 94u);
    EXPECT_EQ(*codes.begin(), 1);
    EXPECT_EQ(*codes.rbegin(), 94);
    EXPECT_EQ(ZOZOConfigParseKeyword("WALLS"), ZOZOConfigParseKeyword("walls"));
    // 0 means "not a keyword": a comment mark and an empty word both give it.
    EXPECT_EQ(ZOZOConfigParseKeyword("#"), 0);
    EXPECT_EQ(ZOZOConfigParseKeyword(""), 0);
}

} // namespace
