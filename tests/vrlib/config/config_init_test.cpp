// The whole configuration order: files, application lines, command line,
// post-processing and the printouts.
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "config_test_util.h"

namespace {

// Every search place (ZOZO_HOME, HOME and the working directory) is a private
// scratch directory, so the machine's own files never leak in.
class ConfigInit : public ::testing::Test {
  protected:
    // Saves the old values, then points ZOZO_HOME, HOME and the working directory at three scratch
    // directories. config_ starts zeroed from calloc.
    void SetUp() override
    {
        char cwd[4096];
        // A failed getcwd falls back to "/" for TearDown's chdir.
        saved_cwd_ = getcwd(cwd, sizeof cwd) ? cwd : "/";
        Save("HOME");
        Save("ZOZO_HOME");
        Save("ZOZODEBUGCONFIG");
        setenv("ZOZO_HOME", home_.path().c_str(), 1);
        setenv("HOME", user_.path().c_str(), 1);
        unsetenv("ZOZODEBUGCONFIG");
        ASSERT_EQ(chdir(work_.path().c_str()), 0);
        // With ZOZODEBUGCONFIG unset, Init keeps this global level, as the brief printout of
        // WithoutAnyFileTheSimulatorRuns shows.
        ZOZODebugConfig = ZOZO_DEBUG_BRIEF;
        // Unit and scale conversion rewrite these globals in place, as MetersConvertEveryLength
        // checks, so each test starts again from 0.1 and 100.
        for (int i = 0; i < ZOZO_MAX_THREADS; ++i) {
            ZOZONearTLS[i] = 0.1f;
            ZOZOFarTLS[i] = 100.0f;
        }
        config_ = static_cast<ZOZO_CONFIG_ST *>(calloc(1, sizeof(ZOZO_CONFIG_ST)));
    }

    void TearDown() override
    {
        ZOZOConfigFreeStrings(config_);
        free(config_);
        if (chdir(saved_cwd_.c_str()) != 0)
            perror("chdir");
        // Restores each variable. One that was unset before is unset again rather than set to an
        // empty string.
        for (auto &saved : saved_env_) {
            if (saved.second.first)
                setenv(saved.first.c_str(), saved.second.second.c_str(), 1);
            else
                unsetenv(saved.first.c_str());
        }
        ZOZODebugConfig = ZOZO_DEBUG_BRIEF;
    }

    void Save(const char *name)
    {
        const char *value = getenv(name);
        // The bool tells an unset variable apart from one set to an empty value.
        saved_env_.push_back({name, {value != nullptr, value ? value : ""}});
    }

    // Runs the whole order; returns standard error.
    std::string Init(std::vector<const char *> lines = {}, std::vector<std::string> args = {})
    {
        std::vector<char *> defaults;
        for (const char *line : lines)
            defaults.push_back(const_cast<char *>(line));
        defaults.push_back(nullptr);
        // args_ owns the strings argv_ points into, so both outlive the call and a test can read
        // argc_ and argv_ as ZOZOConfigurationInit left them.
        args_ = args;
        argv_.clear();
        for (std::string &arg : args_)
            argv_.push_back(&arg[0]);
        argv_.push_back(nullptr);
        argc_ = static_cast<int>(args_.size());
        ::testing::internal::CaptureStderr();
        // An empty list passes null instead of an array holding only the terminator, so the
        // no-lines and no-arguments paths are what run.
        ZOZOConfigurationInit(args.empty() ? nullptr : &argc_,
                              args.empty() ? nullptr : argv_.data(),
                              lines.empty() ? nullptr : defaults.data(), config_);
        return ::testing::internal::GetCapturedStderr();
    }

    void ExpectCorners(ZOZO_WALL_ID wall, int slot, std::vector<float> expected)
    {
        // slot picks the corner set, and WallCornersForTheCallersEye reads slot 1 for the right
        // eye. The nine values are lower-left, upper-left and lower-right, each as x y z.
        const ZOZO_PROJINFO_ST &p = config_->ProjectionData[wall][slot];
        const float got[9] = {p.lowerleft[0],  p.lowerleft[1],  p.lowerleft[2],
                              p.upperleft[0],  p.upperleft[1],  p.upperleft[2],
                              p.lowerright[0], p.lowerright[1], p.lowerright[2]};
        for (int i = 0; i < 9; ++i)
            EXPECT_NEAR(got[i], expected[i], 1e-4) << "corner value " << i;
    }

    // home_ is ZOZO_HOME, user_ is HOME and work_ is the working directory.
    TempDir home_, user_, work_;
    std::string saved_cwd_;
    std::vector<std::pair<std::string, std::pair<bool, std::string>>> saved_env_;
    ZOZO_CONFIG_ST *config_ = nullptr;
    std::vector<std::string> args_;
    std::vector<char *> argv_;
    int argc_ = 0;
};

// The exact brief printout with no file at all: one simulator wall, mono, simulator tracker and
// controller, and nothing distributed.
const char kSimulatorBrief[] = "****************************************************************\n"
                               "VURE Configuration (brief):\n"
                               " Active walls ...................... 1\n"
                               "\tsimulator [-1x-1+0+0] \"\" left eye(s)\n"
                               " Display mode ...................... mono\n"
                               " Tracker type ...................... simulator\n"
                               " Controller type ................... simulator\n"
                               " Network ........................... none\n"
                               " Distribution ...................... none\n"
                               " App Distribution .................. none\n"
                               " Scramnet .......................... n\n"
                               "****************************************************************\n"
                               "\n";

TEST_F(ConfigInit, WithoutAnyFileTheSimulatorRuns)
{
    // Init returns everything written to standard error, so the whole brief printout must match
    // byte for byte.
    EXPECT_EQ(Init(), kSimulatorBrief);
    const ZOZO_CONFIG_ST &c = *config_;
    ASSERT_EQ(c.ActiveWalls, 1);
    EXPECT_EQ(c.DisplayWall[0], ZOZO_SIMULATOR_WALL);
    EXPECT_EQ(c.WallGeom[ZOZO_SIMULATOR_WALL].window, 1);
    EXPECT_EQ(c.WallEyes[ZOZO_SIMULATOR_WALL], ZOZO_LEFT_EYE);
    EXPECT_EQ(c.StereoBuffer, 0);
    EXPECT_EQ(c.TrackerType, ZOZO_SIMULATOR_TRACKER);
    EXPECT_EQ(c.ControllerType, ZOZO_SIMULATOR_CONTROLLER);
    EXPECT_EQ(c.UseTracker, 1);
    EXPECT_EQ(c.SerialTracking, 1);
    EXPECT_EQ(c.AppDistribution, ZOZO_NULL);
    // The application port is one above the network port, as in DerivedValues where 7000 gives
    // 7001.
    EXPECT_EQ(c.NetworkAppPort, 1);
    EXPECT_EQ(c.SimulatorJoystickControl, ZOZO_SPACEKEY);
    // These corners fit a room 10 ft wide and 10 ft high with its origin at (5, 0, 5). The front's
    // lower-left (0, 0, 0) minus the origin gives (-5, 0, -5), and its upper-left gives (-5, 10,
    // -5).
    ExpectCorners(ZOZO_FRONT_WALL, 1, {-5, 0, -5, -5, 10, -5, 5, 0, -5});
}

TEST_F(ConfigInit, FilesAreReadInOrderAndLaterOnesOverride)
{
    char host[257] = {0};
    ASSERT_EQ(gethostname(host, 256), 0);
    // Four files and the application's lines set overlapping keywords, and each assertion below
    // shows which source won.
    home_.Write("etc/zozo.config", "walls front\nzozowidth 11\nzozoheight 11\norigin 1 1 1\n");
    home_.Write(std::string("etc/") + host + ".config", "zozowidth 12\nzozoheight 12\n");
    user_.Write(".zozorc", "zozowidth 13\n");
    work_.Write(".zozorc", "# walls left\n  # a comment with a blank first\n");
    ZOZODebugConfig = ZOZO_DEBUG_WARNINGS;
    std::string out = Init({"zozowidth 14", "#displaymode stereo"});
    // 14 from the application's lines beats 13 from $HOME/.zozorc. Height 12 shows the host-named
    // file is read after etc/zozo.config.
    EXPECT_EQ(config_->ZOZOWidth, 14.0f);
    EXPECT_EQ(config_->ZOZOHeight, 12.0f);
    EXPECT_EQ(config_->OrigX, 1.0f);
    EXPECT_EQ(config_->ActiveWalls, 1);
    EXPECT_EQ(config_->DisplayWall[0], ZOZO_FRONT_WALL);
    EXPECT_EQ(config_->TrackerType, ZOZO_NULL); // no simulator values once a file was read
    // The application's lines do not know comments: '#displaymode' is a keyword.
    EXPECT_NE(out.find("VURE WARNING: unknown configuration keyword \"#displaymode\"\n"),
              std::string::npos);
    // In a file only a '#' in the first column makes a comment.
    EXPECT_NE(out.find("VURE WARNING: unknown configuration keyword \"#\"\n"), std::string::npos);
    // Searching past the first match shows the "#" warning appears once: it comes from the
    // indented line, not from '# walls left' in the first column.
    EXPECT_EQ(out.find("\"#\"\n", out.find("\"#\"\n") + 1), std::string::npos);
    size_t first =
        out.find("VURE: Reading configuration file " + home_.path() + "/etc/zozo.config\n");
    // ./.zozorc is named relative to the working directory, which SetUp made work_.
    size_t last = out.find("VURE: Reading configuration file ./.zozorc\n");
    EXPECT_NE(first, std::string::npos);
    EXPECT_NE(last, std::string::npos);
    EXPECT_LT(first, last);
    // At warnings level the printout is the full one, not the brief one.
    EXPECT_NE(out.find("VURE Configuration (full):"), std::string::npos);
}

TEST_F(ConfigInit, MissingDefaultFileIsReportedFromWarningLevel)
{
    setenv("ZOZODEBUGCONFIG", "warnings please", 1);
    std::string out = Init();
    // rfind from position 0 matches only at the start, so the warning must be the first text
    // written.
    EXPECT_EQ(out.rfind("\nZOZO WARNING: couldn't read default config file " + home_.path() +
                            "/etc/zozo.config\n\n",
                        0),
              0u);
}

TEST_F(ConfigInit, DebugLevelComesFromTheEnvironment)
{
    const struct {
        const char *value;
        int level;
    } cases[] = {{"off", 0}, {"Brief", 1}, {"VERBOSE", 3}, {"loud", 2}};
    // Case is ignored, and a word the code doesn't know, "loud", gives level 2.
    for (const auto &c : cases) {
        setenv("ZOZODEBUGCONFIG", c.value, 1);
        // Strings from the previous round are released before config_ is filled again. The same
        // step comes before every repeated Init below.
        ZOZOConfigFreeStrings(config_);
        Init();
        EXPECT_EQ(ZOZODebugConfig, c.level) << c.value;
    }
}

TEST_F(ConfigInit, VerboseLevelEchoesEveryLine)
{
    user_.Write(".zozorc", "zozowidth 9\n");
    setenv("ZOZODEBUGCONFIG", "verbose", 1);
    // Each command-line option is echoed with its value on one line.
    std::vector<std::string> args = {"prog", "-zozoheight", "8", "model.iv"};
    std::string out = Init({"hidecursor y"}, args);
    EXPECT_NE(out.find("> zozowidth 9\n"), std::string::npos);
    EXPECT_NE(out.find("> hidecursor y\n"), std::string::npos);
    EXPECT_NE(out.find("> -zozoheight 8\n"), std::string::npos);
    // The command-line value is applied, not only echoed.
    EXPECT_EQ(config_->ZOZOHeight, 8.0f);
}

TEST_F(ConfigInit, MetersConvertEveryLength)
{
    Init({"units meters"});
    // Feet become meters by multiplying by 0.3048: width 10 gives 3.048, near 0.1 gives 0.03048,
    // far 100 gives 30.48, and the 0.2292 ft interocular of the full printout gives 0.06986.
    EXPECT_NEAR(config_->ZOZOWidth, 3.048, 1e-5);
    EXPECT_NEAR(config_->InterocularDistance, 0.06986, 1e-5);
    EXPECT_NEAR(ZOZONearTLS[0], 0.03048, 1e-6);
    // Index 44 checks that every thread's slot is converted, not just the first.
    EXPECT_NEAR(ZOZOFarTLS[44], 30.48, 1e-4);
    EXPECT_NEAR(config_->SimViewHeight, 7.5 * 0.3048, 1e-5);
    EXPECT_NEAR(config_->DefaultTrackerPosition[1], 5 * 0.3048, 1e-5);
    // These are the default front corners of ±5 ft and 10 ft, given in meters.
    ExpectCorners(ZOZO_FRONT_WALL, 0,
                  {-1.524f, 0, -1.524f, -1.524f, 3.048f, -1.524f, 1.524f, 0, -1.524f});
}

TEST_F(ConfigInit, ScaleDividesLengthsAndZeroScaleIsIgnored)
{
    Init({"zozoscale 2", "interoculardistance 0.5"});
    // Lengths are divided by the scale: width 10 / 2 = 5, interocular 0.5 / 2 = 0.25, near 0.1 / 2
    // = 0.05.
    EXPECT_FLOAT_EQ(config_->ZOZOWidth, 5.0f);
    EXPECT_FLOAT_EQ(config_->InterocularDistance, 0.25f);
    EXPECT_FLOAT_EQ(ZOZONearTLS[3], 0.05f);
    ZOZOConfigFreeStrings(config_);
    // ZOZONearTLS is a global outside config_, so it is set back to the SetUp value before the
    // second run.
    for (int i = 0; i < ZOZO_MAX_THREADS; ++i)
        ZOZONearTLS[i] = 0.1f;
    Init({"zozoscale 0", "units inches"});
    // Scale 0 is skipped instead of dividing by zero, and 10 ft in inches gives 120.
    EXPECT_FLOAT_EQ(config_->ZOZOWidth, 120.0f);
}

TEST_F(ConfigInit, StandardWallsFollowTheRoomAndScreensFollowTheRoomTransform)
{
    // The nine values given for the front are replaced, because standard walls take the room's
    // corners.
    Init({"origin 0 0 0", "projectioncorners front 9 9 9 9 9 9 9 9 9",
          "projectioncorners screen0 0 0 0 0 1 0 1 0 0", "zozotranslation 0 1 0",
          "zozorotation 0 1 0 90", "projectiondata screen1 left hmd 1 1 1 2 2 2 3 3 3"});
    // Front: the room's corners, rotated a quarter turn about y, then raised.
    ExpectCorners(ZOZO_FRONT_WALL, 0, {0, 1, 0, 0, 11, 0, 0, 1, -10});
    // Screen0's given corners (0,0,0), (0,1,0) and (1,0,0) go through the same transform. A
    // quarter turn about y maps (x, y, z) to (z, y, -x), so (1,0,0) becomes (0,0,-1), and then y
    // is raised by 1.
    ExpectCorners(ZOZO_SCREEN0_WALL, 1, {0, 1, 0, 0, 2, 0, 0, 1, -1});
    ExpectCorners(ZOZO_SCREEN1_WALL, 0, {1, 1, 1, 2, 2, 2, 3, 3, 3}); // head-mounted: untouched
    // Simulator walls keep their corners.
    ExpectCorners(ZOZO_SIMULATOR_WALL, 0, {-5, 0, -5, -5, 10, -5, 5, 0, -5});
}

TEST_F(ConfigInit, StandardCornersOfAllSixWalls)
{
    // With origin 0 the room spans x 0..10, y 0..8 and z 0..10, so its depth equals its width.
    // Each wall's corners lie in its plane: front z 0, back z 10, left x 0, right x 10, floor y 0,
    // ceiling y 8.
    Init({"origin 0 0 0", "zozowidth 10", "zozoheight 8"});
    ExpectCorners(ZOZO_FRONT_WALL, 0, {0, 0, 0, 0, 8, 0, 10, 0, 0});
    // The floor's upper-left (0,0,0) touches the front wall, so up on the floor points toward the
    // front.
    ExpectCorners(ZOZO_FLOOR_WALL, 0, {0, 0, 10, 0, 0, 0, 10, 0, 10});
    ExpectCorners(ZOZO_RIGHT_WALL, 0, {10, 0, 0, 10, 8, 0, 10, 0, 10});
    ExpectCorners(ZOZO_LEFT_WALL, 0, {0, 0, 10, 0, 8, 10, 0, 0, 0});
    ExpectCorners(ZOZO_CEILING_WALL, 0, {0, 8, 0, 0, 8, 10, 10, 8, 0});
    ExpectCorners(ZOZO_BACK_WALL, 1, {10, 0, 10, 10, 8, 10, 0, 0, 10});
}

TEST_F(ConfigInit, CommandLineOptionsAreAppliedAndRemoved)
{
    Init({}, {"prog", "-walls", "front", "-displaymode", "stereo", "model.iv"});
    // Each recognised option and its value are removed: six arguments become two, and argv stays
    // null-terminated.
    ASSERT_EQ(argc_, 2);
    EXPECT_STREQ(argv_[0], "prog");
    EXPECT_STREQ(argv_[1], "model.iv");
    EXPECT_EQ(argv_[2], nullptr);
    EXPECT_EQ(config_->ActiveWalls, 1);
    EXPECT_EQ(config_->DisplayMode, ZOZO_STEREO);
    // Stereo display mode switches the listed wall's eyes to both.
    EXPECT_EQ(config_->WallEyes[ZOZO_FRONT_WALL], ZOZO_BOTH_EYES);
}

TEST_F(ConfigInit, CommandLineLeavesValuelessAndUnknownOptionsAlone)
{
    // Left untouched are an option with no value after it, an unknown option with its value, and
    // words without a leading dash. Option names match regardless of case, and -origin takes its
    // whole value as one argument.
    const struct {
        std::vector<std::string> args;
        std::vector<std::string> left;
    } cases[] = {
        {{"prog", "-walls"}, {"prog", "-walls"}},
        {{"prog", "-bogus", "1", "-origin", "5 0 5"}, {"prog", "-bogus", "1"}},
        {{"prog", "file", "-WALLS", "front", "-zozowidth"}, {"prog", "file", "-zozowidth"}},
        {{"prog", "walls", "front"}, {"prog", "walls", "front"}},
    };
    for (const auto &c : cases) {
        ZOZOConfigFreeStrings(config_);
        Init({}, c.args);
        ASSERT_EQ(argc_, static_cast<int>(c.left.size()));
        for (size_t i = 0; i < c.left.size(); ++i)
            EXPECT_STREQ(argv_[i], c.left[i].c_str());
        EXPECT_EQ(argv_[argc_], nullptr);
    }
}

// Settings that cannot make a cluster are a configuration error: the node
// warns and runs alone, as the master of nobody, with its own tracker.
TEST_F(ConfigInit, UnusableDistributionSettingsLeaveTheNodeAlone)
{
    // The shared start of the TCP cases; each case's lines add what is wrong.
    const std::string node = "distribution tcp;appdistribution tcp;distribtcpmaster m;";
    struct Case {
        std::string lines; // ';'-separated
        const char *why;   // part of the warning
    } cases[] = {
        {"distribution none;appdistribution udp;distribnodes 2;distribudpport 7400",
         "needs a distribution transport"},
        {node + "distribtcpport 7400;distribid 1", "distribnodes 0 is outside 1 .. 32"},
        {node + "distribtcpport 7400;distribnodes 33", "distribnodes 33 is outside"},
        {node + "distribtcpport 7400;distribnodes 3;distribid 3", "distribid 3 is outside 0 .. 2"},
        {node + "distribtcpport 7400;distribnodes 3;distribid -1", "distribid -1 is outside"},
        {node + "distribtcpport 65501;distribnodes 3;distribid 1", "distribtcpport 65501"},
        {node + "distribtcpport 0;distribnodes 3;distribid 1", "distribtcpport 0"},
        {"distribution tcp;appdistribution udp;distribtcpport 7400;distribnodes 2;"
         "distribudpport 65501",
         "distribudpport 65501"},
        {"distribution scramnet;appdistribution none;distribnodes 2",
         "simscramkey 0 keeps the Scramnet block inside one process, so 2 nodes cannot share it"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.lines);
        std::vector<std::string> owned;
        // Unlike testDefaultLines, this split keeps empty pieces.
        for (size_t at = 0; at <= c.lines.size();) {
            size_t end = c.lines.find(';', at);
            if (end == std::string::npos)
                end = c.lines.size();
            owned.push_back(c.lines.substr(at, end - at));
            at = end + 1;
        }
        // Every case asks for the daemon tracker, so UseTracker 1 below shows that a node running
        // alone keeps its own tracker.
        owned.push_back("trackertype daemon");
        std::vector<const char *> lines;
        for (const std::string &line : owned)
            lines.push_back(line.c_str());
        ZOZOConfigFreeStrings(config_);
        std::string err = Init(lines);
        EXPECT_NE(err.find("VURE WARNING: configuration error in the distribution settings: "),
                  std::string::npos)
            << err;
        EXPECT_NE(err.find(c.why), std::string::npos) << err;
        EXPECT_NE(err.find("; this node runs alone\n"), std::string::npos) << err;
        // A rejected setting turns distribution off entirely, with id 0, not just the part at
        // fault.
        EXPECT_EQ(config_->Distribution, ZOZO_NULL);
        EXPECT_EQ(config_->AppDistribution, ZOZO_NULL);
        EXPECT_EQ(config_->DistribID, 0);
        EXPECT_EQ(config_->UseTracker, 1);
    }

    // The edges of what works: 32 nodes, the last id, the highest base port.
    ZOZOConfigFreeStrings(config_);
    // These are the highest values accepted: 32 nodes, id 31 (nodes minus one) and port 65500.
    // Above, 33 nodes, id 3 of 3 and port 65501 are rejected.
    std::string err = Init({"distribution udp", "distribudpmaster m", "distribnodes 32",
                            "distribid 31", "distribudpport 65500", "trackertype daemon"});
    EXPECT_EQ(err.find("configuration error"), std::string::npos) << err;
    EXPECT_EQ(config_->Distribution, ZOZO_DIST_UDP);
    EXPECT_EQ(config_->DistribID, 31);
    // A working distributed node gives up its tracker.
    EXPECT_EQ(config_->UseTracker, 0);
}

TEST_F(ConfigInit, DerivedValues)
{
    Init({"networkport 7000"});
    EXPECT_EQ(config_->NetworkAppPort, 7001);

    // Without a file the simulator values already fixed AppDistribution.
    ZOZOConfigFreeStrings(config_);
    Init({"distribution tcp", "distribnodes 3", "distribtcpport 7400", "distribid 2",
          "trackertype birds"});
    EXPECT_EQ(config_->AppDistribution, ZOZO_NULL);
    // A distributed node with a real tracker type still doesn't use the tracker.
    EXPECT_EQ(config_->UseTracker, 0);

    ZOZOConfigFreeStrings(config_);
    work_.Write(".zozorc", "distribution udp\ndistribnodes 2\ndistribudpport 7400\n");
    Init();
    // Once a file is read, AppDistribution follows the distribution setting.
    EXPECT_EQ(config_->AppDistribution, ZOZO_DIST_UDP);
    // The file is blanked rather than removed, so later rounds still read a file, just an empty
    // one.
    work_.Write(".zozorc", "\n");

    ZOZOConfigFreeStrings(config_);
    Init({"distribution none", "distribid 2", "trackertype birds"});
    // Without distribution, distribid is reset to 0 and the node uses its tracker.
    EXPECT_EQ(config_->DistribID, 0);
    EXPECT_EQ(config_->UseTracker, 1);

    ZOZOConfigFreeStrings(config_);
    user_.Write(".zozorc",
                "trackertype none\ncontroller none\nwalls front right\ndisplaymode stereo\n");
    Init();
    // trackertype none turns tracking off. Stereo sets the stereo buffer and both eyes on the
    // right wall.
    EXPECT_EQ(config_->UseTracker, 0);
    EXPECT_EQ(config_->StereoBuffer, 1);
    EXPECT_EQ(config_->WallEyes[ZOZO_RIGHT_WALL], ZOZO_BOTH_EYES);
}

TEST_F(ConfigInit, OverlongLinesAreReadInPiecesWithoutHarm)
{
    // The file holds a 3000-character word within one line and a line of 5000 spaces. The reader
    // must still take width 12 and not fail on the rest.
    std::string line = "zozowidth 12 " + std::string(3000, 'q') + " zozoheight 6\n";
    user_.Write(".zozorc", line + std::string(5000, ' ') + "\n");
    Init();
    EXPECT_EQ(config_->ZOZOWidth, 12.0f);
}

TEST_F(ConfigInit, WallCornersForTheCallersEye)
{
    Init({"origin 0 0 0"});
    // ZOZOGetWallCornersEye reads the global ZOZOConfig, so it points at config_ here and is
    // cleared at the end, before TearDown frees config_.
    ZOZOConfig = config_;
    config_->ProjectionData[ZOZO_FRONT_WALL][1].lowerleft[0] = 42.0f;
    float ll[3], ul[3], lr[3];
    // The right eye reads slot 1, where lowerleft x was set to 42.
    ZOZOGetWallCornersEye(ZOZO_FRONT_WALL, ZOZO_RIGHT_EYE, ll, ul, lr);
    EXPECT_EQ(ll[0], 42.0f);
    EXPECT_EQ(ul[1], 10.0f);
    // Both eyes read slot 0, which still holds the room's corners, x 0 and 10.
    ZOZOGetWallCornersEye(ZOZO_FRONT_WALL, ZOZO_BOTH_EYES, ll, ul, lr);
    EXPECT_EQ(ll[0], 0.0f);
    EXPECT_EQ(lr[0], 10.0f);
    // An id outside the walls gives 0 for the upper-left y, not the room height 10.
    ZOZOGetWallCornersEye(static_cast<ZOZO_WALL_ID>(77), ZOZO_LEFT_EYE, ll, ul, lr);
    EXPECT_EQ(ul[1], 0.0f);
    ZOZOConfig = nullptr;
}

TEST_F(ConfigInit, FullPathNameUsesTheHomeDirectory)
{
    // The name is joined to ZOZO_HOME, and the caller frees the result.
    char *path = ZOZOFullPathName("etc/zozo.config");
    EXPECT_EQ(std::string(path), home_.path() + "/etc/zozo.config");
    free(path);
    unsetenv("ZOZO_HOME");
    // With ZOZO_HOME unset a fixed install directory is used. TearDown restores the variable.
    path = ZOZOFullPathName("x");
    EXPECT_STREQ(path, "/usr/local/VURE/x");
    free(path);
}

TEST_F(ConfigInit, FullPrintoutOfARoom)
{
    // A two-wall stereo room with a birds tracker, a multicast network and TCP distribution; each
    // of these settings shows up in the full printout below.
    home_.Write("etc/zozo.config", "walls front floor\n"
                                   "walldisplay front :0.0 1024x768+0+0\n"
                                   "walldisplay floor :0.1 1024x768+0+0\n"
                                   "viewport front left 0 1023 0 767\n"
                                   "viewportmask floor left floor.mask\n"
                                   "displaymode stereo\n"
                                   "walleyes floor left\n"
                                   "origin 0 0 0\n"
                                   "trackertype birds\n"
                                   "trackerport /dev/ttyS0 /dev/ttyS1\n"
                                   "activesensors 0 1\n"
                                   "network mcast\n"
                                   "networkport 5000\n"
                                   "networkaddress 224.2.2.2\n"
                                   "distribution tcp\n"
                                   "distribnodes 2\n"
                                   "distributiontcpmaster head\n"
                                   "distributiontcpport 4000\n"
                                   "scramnet y\n");
    setenv("ZOZODEBUGCONFIG", "verbose", 1);
    std::string out = Init();
    // front shows both eyes from stereo and its corners twice, while floor keeps the left eye from
    // walleyes and one corner set. The application port 5001 is 5000 + 1, and App Distribution
    // follows tcp because a file was read.
    const std::string expected =
        "****************************************************************\n"
        "VURE Configuration (full):\n"
        " Active walls ...................... 2\n"
        "\tfront [1024x768+0+0] \"DISPLAY=:0.0\" both eye(s) viewport: 0,1023;0,767 -1,-1;-1,-1, "
        "corners: (0.00,0.00,0.00) (0.00,10.00,0.00) (10.00,0.00,0.00) (0.00,0.00,0.00) "
        "(0.00,10.00,0.00) (10.00,0.00,0.00)\n"
        "\tfloor [1024x768+0+0] \"DISPLAY=:0.1\" left eye(s) viewport: -1,-1;-1,-1 masks: "
        "floor.mask, "
        "corners: (0.00,0.00,10.00) (0.00,0.00,0.00) (10.00,0.00,10.00)\n"
        " VURE width ........................ 10 feet\n"
        " VURE height ....................... 10 feet\n"
        " VURE origin ....................... 0.000, 0.000, 0.000 feet\n"
        " Display mode ...................... stereo\n"
        " Stereo buffer ..................... y\n"
        " Interocular distance .............. 0.2292 feet\n"
        " VURE translation .................. 0.000, 0.000, 0.000 feet\n"
        " VURE rotation matrix .............. 1.000,0.000,0.000\n"
        "                                     0.000,1.000,0.000\n"
        "                                     0.000,0.000,1.000\n"
        " VURE scale ........................ 1.000\n"
        " Hide cursor ....................... n\n"
        " Serialized tracking ............... n\n"
        " Tracker type ...................... birds\n"
        " Tracker serial ports .............. /dev/ttyS0 /dev/ttyS1\n"
        " Tracker Baud Rate ................. 19200\n"
        " Sync birds ........................ n\n"
        " Filter birds ...................... n\n"
        " Filter birds parameter ............ 0\n"
        " Birds Hemisphere .................. lower\n"
        " Birds Transmitter ................. 1\n"
        " Birds Sensors ..................... 2 3\n"
        " Use calibration ................... n\n"
        " Transmitter offset ................ 0.000, 0.000, 0.000 feet\n"
        " Transmitter orientation matrix .... 1.000,0.000,0.000\n"
        "                                     0.000,1.000,0.000\n"
        "                                     0.000,0.000,1.000\n"
        " Wand sensor offset ................ 0.000, 0.000, 0.000 feet\n"
        " Wand sensor orientation matrix .... 1.000,0.000,0.000\n"
        "                                     0.000,1.000,0.000\n"
        "                                     0.000,0.000,1.000\n"
        " Head sensor offset ................ 0.000, 0.000, 0.000 feet\n"
        " Head sensor orientation matrix .... 1.000,0.000,0.000\n"
        "                                     0.000,1.000,0.000\n"
        "                                     0.000,0.000,1.000\n"
        " Active sensors .................... 0 1\n"
        " Controller type ................... mouse\n"
        " Simulator ......................... n\n"
        " Simulator view .................... 10 x 7.5 at 2 feet\n"
        " Simulator command port ............ 0\n"
        " Network ........................... mcast\n"
        " Network port ...................... 5000\n"
        " Network application port .......... 5001\n"
        " Network address ................... 224.2.2.2\n"
        " Network update interval ........... 1.000 seconds\n"
        " Network TTL ....................... 4\n"
        " Network max users ................. 32\n"
        " Network CPU hog ................... n\n"
        " CPU locking ....................... n\n"
        " VURE units ........................ feet\n"
        " Distribution ...................... tcp\n"
        " App Distribution .................. tcp\n"
        " # of nodes ........................ 2\n"
        " Distributed ID .................... 0\n"
        " Distribution CPU hog .............. n\n"
        " Distribution TCP master ........... head\n"
        " Distribution TCP port ............. 4000\n"
        " Gang swap ......................... n\n"
        " Scramnet .......................... y\n"
        " Scramnet devices .................. (none) (none)\n"
        " Scramnet memory size .............. 0x20000\n"
        " Scramnet memory base .............. 0x0\n"
        " Scramnet register size ............ 0x10\n"
        " Scramnet register base ............ 0x0\n"
        "****************************************************************\n"
        "\n";
    // Lines before the printout, such as the echoed file lines, are skipped.
    size_t start = out.find("****");
    ASSERT_NE(start, std::string::npos);
    EXPECT_EQ(out.substr(start), expected);
}

TEST_F(ConfigInit, ShippedExamplesLoadWithoutWarnings)
{
    const char *source = getenv("ZOZO_SOURCE_DIR");
    if (!source)
        GTEST_SKIP() << "ZOZO_SOURCE_DIR is not set";
    const struct {
        const char *file;
        int walls;
        ZOZOID mode;
    } examples[] = {
        {"desktop-simulator.config", 1, ZOZO_MONO},
        {"four-wall-room.config", 4, ZOZO_STEREO},
        {"head-mounted.config", 2, ZOZO_STEREO},
        {"cluster.config", 1, ZOZO_STEREO},
    };
    for (const auto &example : examples) {
        std::string path = std::string(source) + "/etc/" + example.file;
        ZOZOConfigFreeStrings(config_);
        // Sets defaults, then reads only this file and post-processes, without the search through
        // home directories that Init does.
        ZOZOConfigSetDefaults(config_);
        ZOZODebugConfig = ZOZO_DEBUG_WARNINGS;
        ::testing::internal::CaptureStderr();
        // Returns 1 when the file was read.
        EXPECT_EQ(ZOZOLoadConfigurationFile(path.c_str(), config_), 1) << path;
        ZOZOConfigPostProcess(config_);
        std::string out = ::testing::internal::GetCapturedStderr();
        EXPECT_EQ(out.find("WARNING"), std::string::npos) << example.file << ":\n" << out;
        EXPECT_EQ(out.find("ERROR"), std::string::npos) << example.file << ":\n" << out;
        // The wall count and display mode show each file was applied, not only read without
        // complaint.
        EXPECT_EQ(config_->ActiveWalls, example.walls) << example.file;
        EXPECT_EQ(config_->DisplayMode, example.mode) << example.file;
    }
}

} // namespace
