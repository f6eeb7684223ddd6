// Keywords of the configuration language and what they do to the record.
#include <sys/stat.h>

#include <climits>
#include <cstring>
#include <functional>
#include <string>

#include "config_test_util.h"

namespace {

using Check = std::function<void(const ZOZO_CONFIG_ST &)>;

// Pairs one configuration line with a check run against the record after only that line has been
// applied to a default record.
struct KeywordCase {
    const char *line;
    Check check;
};

// Uses the shared record fixture, which supplies config_ and the Apply and ApplyCapturing helpers.
// The tests below also read its terminations_, commands_ and environment_ lists.
class ConfigKeywords : public ConfigRecordTest {};

TEST_F(ConfigKeywords, SimpleKeywordsSetTheirFields)
{
    // Lengths with a unit suffix are stored in feet: 6.35 cm becomes 6.35 × 0.0328084, 6 in
    // becomes 0.5 (negated for headverticaldistance), and 1 m becomes 3.28084. A bare number is
    // kept as is. Scale ignores its unit, since 2 m stays 2. Unknown names fall back to ZOZO_NULL
    // or ZOZO_NULLDEVICE. Rates become intervals as 1/rate: 10 gives 0.1, 0 and 0.0001 give 10000,
    // and a negative rate gives -1. Hex values are accepted, and scramnetprefix keeps only the low
    // four hex digits (0x12345 → 0x2345). A zero rotation axis leaves elem[0][0] at 1.
    const KeywordCase cases[] = {
        {"trackertype birds", [](auto &c) { EXPECT_EQ(c.TrackerType, ZOZO_BIRDS_TRACKER); }},
        {"TRACKERTYPE Daemon", [](auto &c) { EXPECT_EQ(c.TrackerType, ZOZO_DAEMON_TRACKER); }},
        {"trackertype hologram", [](auto &c) { EXPECT_EQ(c.TrackerType, ZOZO_NULL); }},
        {"trackerbaud 300", [](auto &c) { EXPECT_EQ(c.TrackerBaudRate, 14); }},
        {"trackerbaud 57600", [](auto &c) { EXPECT_EQ(c.TrackerBaudRate, 4097); }},
        {"trackerbaudrate 9600", [](auto &c) { EXPECT_EQ(c.TrackerBaudRate, 13); }},
        {"syncbirds type2", [](auto &c) { EXPECT_EQ(c.SyncBirds, ZOZO_BIRDS_SYNC2); }},
        {"filterbirds y", [](auto &c) { EXPECT_EQ(c.FilterBirds, 1); }},
        {"filterbirdsparameter 0x11", [](auto &c) { EXPECT_EQ(c.FilterBirdsParameter, 17); }},
        {"birdshemisphere aft", [](auto &c) { EXPECT_EQ(c.BirdsHemisphere, ZOZO_AFT_HEMI); }},
        {"birdtransmitter 4", [](auto &c) { EXPECT_EQ(c.BirdsTransmitter, 4); }},
        {"calibration yes", [](auto &c) { EXPECT_EQ(c.UseCalibration, 1); }},
        {"calibrationfile /etc/cal.table", [](auto &c) { EXPECT_STREQ(c.CalibrationFile, "/etc/cal.table"); }},
        {"units cm", [](auto &c) { EXPECT_EQ(c.Units, ZOZO_CENTIMETERS); }},
        {"interoculardistance 6.35 cm",
         [](auto &c) { EXPECT_NEAR(c.InterocularDistance, 6.35 * 0.0328084, 1e-6); }},
        {"headverticaldistance 6 in", [](auto &c) { EXPECT_FLOAT_EQ(c.HeadSensorOffset.dy, -0.5f); }},
        {"headfrontdistance 0.25", [](auto &c) { EXPECT_FLOAT_EQ(c.HeadSensorOffset.dz, 0.25f); }},
        {"headsensoroffset 1 2 3", [](auto &c) { EXPECT_FLOAT_EQ(c.HeadSensorOffset.dy, 2.0f); }},
        {"wandsensoroffset 12 24 36 in", [](auto &c) { EXPECT_FLOAT_EQ(c.WandSensorOffset.dz, 3.0f); }},
        {"transmitterposition 0 8 0", [](auto &c) { EXPECT_FLOAT_EQ(c.TransmitterOffset.dy, 8.0f); }},
        {"transmitteroffset 0 0 1 m", [](auto &c) { EXPECT_NEAR(c.TransmitterOffset.dz, 3.28084, 1e-5); }},
        {"transmitterrotation 0 0 1 180",
         [](auto &c) { EXPECT_NEAR(c.TransmitterRotationMatrix.elem[0][0], -1.0, 1e-6); }},
        {"transmitterrotationmatrix 1 2 3 4 5 6 7 8 9",
         [](auto &c) { EXPECT_EQ(c.TransmitterRotationMatrix.elem[1][2], 6.0f); }},
        {"headsensorrotation 1 0 0 180",
         [](auto &c) { EXPECT_NEAR(c.HeadSensorRotationMatrix.elem[1][1], -1.0, 1e-6); }},
        {"headsensorrotationmatrix 0 1 0 1 0 0 0 0 1",
         [](auto &c) { EXPECT_EQ(c.HeadSensorRotationMatrix.elem[0][1], 1.0f); }},
        {"wandsensorrotation 0 1 0 180",
         [](auto &c) { EXPECT_NEAR(c.WandSensorRotationMatrix.elem[2][2], -1.0, 1e-6); }},
        {"wandsensorrotationmatrix 9 8 7 6 5 4 3 2 1",
         [](auto &c) { EXPECT_EQ(c.WandSensorRotationMatrix.elem[2][0], 3.0f); }},
        {"origin 1.5 0 1.5 m",
         [](auto &c) {
             // 1.5 m is 1.5 × 3.28084 = 4.92126 feet. The zero middle value converts to exactly 0.
             EXPECT_NEAR(c.OrigX, 4.92126, 1e-5);
             EXPECT_EQ(c.OrigY, 0.0f);
             EXPECT_NEAR(c.OrigZ, 4.92126, 1e-5);
         }},
        {"zozowidth 3 m", [](auto &c) { EXPECT_NEAR(c.ZOZOWidth, 9.84252, 1e-5); }},
        {"zozoheight 8", [](auto &c) { EXPECT_EQ(c.ZOZOHeight, 8.0f); }},
        {"zozoscale 2 m", [](auto &c) { EXPECT_EQ(c.ZOZOScale, 2.0f); }},
        {"zozorotate 0 1 0 180", [](auto &c) { EXPECT_NEAR(c.ZOZORotation.elem[0][0], -1.0, 1e-6); }},
        {"zozorotation 0 0 0 90", [](auto &c) { EXPECT_EQ(c.ZOZORotation.elem[0][0], 1.0f); }},
        {"zozorotationmatrix 0 0 1 0 1 0 1 0 0", [](auto &c) { EXPECT_EQ(c.ZOZORotation.elem[2][0], 1.0f); }},
        {"zozotranslate 0 1 0", [](auto &c) { EXPECT_EQ(c.ZOZOTranslation.dy, 1.0f); }},
        {"zozotranslation 0 0 -12 in", [](auto &c) { EXPECT_FLOAT_EQ(c.ZOZOTranslation.dz, -1.0f); }},
        {"displaymode stereo", [](auto &c) { EXPECT_EQ(c.DisplayMode, ZOZO_STEREO); }},
        {"stereobuffer n", [](auto &c) { EXPECT_EQ(c.StereoBuffer, 0); }},
        {"hidecursor y", [](auto &c) { EXPECT_EQ(c.HideCursor, 1); }},
        {"cpulock y", [](auto &c) { EXPECT_EQ(c.CPULock, 1); }},
        {"serialtracking yes", [](auto &c) { EXPECT_EQ(c.SerialTracking, 1); }},
        {"defaulttrackerposition 1 6 2",
         [](auto &c) { EXPECT_EQ(c.DefaultTrackerPosition[2], 2.0f); }},
        {"defaulttrackerorientation 10 20 30",
         [](auto &c) { EXPECT_EQ(c.DefaultTrackerOrientation[1], 20.0f); }},
        {"trackerkey 1234", [](auto &c) { EXPECT_EQ(c.TrackerDaemonKey, 1234); }},
        {"trackerdaemonkey 0x100", [](auto &c) { EXPECT_EQ(c.TrackerDaemonKey, 256); }},
        {"controllerdaemonkey 77", [](auto &c) { EXPECT_EQ(c.ControllerDaemonKey, 77); }},
        {"wand pc", [](auto &c) { EXPECT_EQ(c.ControllerType, ZOZO_PC_CONTROLLER); }},
        {"controller none", [](auto &c) { EXPECT_EQ(c.ControllerType, ZOZO_NULL); }},
        {"controllertype logitech", [](auto &c) { EXPECT_EQ(c.ControllerType, ZOZO_LOGITECH_CONTROLLER); }},
        {"simjoystickcontrol JKEY", [](auto &c) { EXPECT_EQ(c.SimulatorJoystickControl, ZOZO_JKEY); }},
        {"simulatorjoystickcontrol nosuchkey",
         [](auto &c) { EXPECT_EQ(c.SimulatorJoystickControl, ZOZO_NULLDEVICE); }},
        {"simulatornumwands 2", [](auto &c) { EXPECT_EQ(c.SimulatorNumWands, 2); }},
        {"simulatorview 20 15 4",
         [](auto &c) {
             // The three numbers fill width, height and distance in that order, with no unit
             // conversion.
             EXPECT_EQ(c.SimViewWidth, 20.0f);
             EXPECT_EQ(c.SimViewHeight, 15.0f);
             EXPECT_EQ(c.SimViewDistance, 4.0f);
         }},
        {"simulatorcommandport 7000", [](auto &c) { EXPECT_EQ(c.SimulatorCommandPort, 7000); }},
        {"network udp", [](auto &c) { EXPECT_EQ(c.Network, ZOZO_NET_UDP); }},
        {"networkport 5000", [](auto &c) { EXPECT_EQ(c.NetworkPort, 5000); }},
        {"networkappport 6000", [](auto &c) { EXPECT_EQ(c.NetworkAppPort, 6000); }},
        {"networkapplicationport 6001", [](auto &c) { EXPECT_EQ(c.NetworkAppPort, 6001); }},
        {"networkaddress 224.2.2.2", [](auto &c) { EXPECT_STREQ(c.NetworkAddr, "224.2.2.2"); }},
        {"networkupdateinterval 0.5", [](auto &c) { EXPECT_EQ(c.NetworkUpdateInterval, 0.5f); }},
        {"networkupdaterate 10", [](auto &c) { EXPECT_FLOAT_EQ(c.NetworkUpdateInterval, 0.1f); }},
        {"networkupdaterate 0", [](auto &c) { EXPECT_EQ(c.NetworkUpdateInterval, 10000.0f); }},
        {"networkupdaterate 0.0001", [](auto &c) { EXPECT_EQ(c.NetworkUpdateInterval, 10000.0f); }},
        {"networkupdaterate -3", [](auto &c) { EXPECT_EQ(c.NetworkUpdateInterval, -1.0f); }},
        {"networkttl 16", [](auto &c) { EXPECT_EQ(c.NetworkTTL, 16); }},
        {"networkmaxusers 8", [](auto &c) { EXPECT_EQ(c.NetworkMaxUsers, 8); }},
        {"networkcpuhog y", [](auto &c) { EXPECT_EQ(c.NetworkCPUHog, 1); }},
        {"networktcpserver hub", [](auto &c) { EXPECT_STREQ(c.NetworkTCPServer, "hub"); }},
        {"networkudpserver a", [](auto &c) { EXPECT_STREQ(c.NetworkUDPHost, "a"); }},
        {"networkudphost b", [](auto &c) { EXPECT_STREQ(c.NetworkUDPHost, "b"); }},
        {"distribution tcpip", [](auto &c) { EXPECT_EQ(c.Distribution, ZOZO_DIST_TCP); }},
        {"distrib scramnet", [](auto &c) { EXPECT_EQ(c.Distribution, ZOZO_DIST_SCRAMNET); }},
        {"appdistribution udp", [](auto &c) { EXPECT_EQ(c.AppDistribution, ZOZO_DIST_UDP); }},
        {"appdistrib n", [](auto &c) { EXPECT_EQ(c.AppDistribution, ZOZO_NULL); }},
        {"distribnodes 3", [](auto &c) { EXPECT_EQ(c.DistribNodes, 3); }},
        {"distributionnodes 4", [](auto &c) { EXPECT_EQ(c.DistribNodes, 4); }},
        {"distribid 2", [](auto &c) { EXPECT_EQ(c.DistribID, 2); }},
        {"distributionid 1", [](auto &c) { EXPECT_EQ(c.DistribID, 1); }},
        {"distributiontcpmaster m1", [](auto &c) { EXPECT_STREQ(c.DistribTCPMaster, "m1"); }},
        {"distribtcpmaster m2", [](auto &c) { EXPECT_STREQ(c.DistribTCPMaster, "m2"); }},
        {"distributiontcpport 4100", [](auto &c) { EXPECT_EQ(c.DistribTCPPort, 4100); }},
        {"distribtcpport 4101", [](auto &c) { EXPECT_EQ(c.DistribTCPPort, 4101); }},
        {"distributionudpmaster u1", [](auto &c) { EXPECT_STREQ(c.DistribUDPMaster, "u1"); }},
        {"distribudpmaster u2", [](auto &c) { EXPECT_STREQ(c.DistribUDPMaster, "u2"); }},
        {"distributionudpport 4200", [](auto &c) { EXPECT_EQ(c.DistribUDPPort, 4200); }},
        {"distribudpport 4201", [](auto &c) { EXPECT_EQ(c.DistribUDPPort, 4201); }},
        {"distributioncpuhog y", [](auto &c) { EXPECT_EQ(c.DistribCPUHog, 1); }},
        {"distribcpuhog n", [](auto &c) { EXPECT_EQ(c.DistribCPUHog, 0); }},
        {"gangswap y", [](auto &c) { EXPECT_EQ(c.GangSwap, 1); }},
        {"scramnet y", [](auto &c) { EXPECT_EQ(c.Scramnet, 1); }},
        {"scramnetdevices /dev/scr0 /dev/scr1",
         [](auto &c) {
             // Each device path on the line goes to its own slot, in the order given.
             EXPECT_STREQ(c.ScramnetDevice[0], "/dev/scr0");
             EXPECT_STREQ(c.ScramnetDevice[1], "/dev/scr1");
         }},
        {"scramnetmemsize 0x40000", [](auto &c) { EXPECT_EQ(c.ScramnetMemSize, 0x40000); }},
        {"scramnetmembase 0xc0000000", [](auto &c) { EXPECT_EQ(static_cast<unsigned>(c.ScramnetMemBase), 0xc0000000u); }},
        {"scramnetregsize 32", [](auto &c) { EXPECT_EQ(c.ScramnetRegSize, 32); }},
        {"scramnetregbase 0x1000", [](auto &c) { EXPECT_EQ(c.ScramnetRegBase, 0x1000); }},
        {"scramnetprefix 0x12345", [](auto &c) { EXPECT_EQ(c.ScramnetPrefix, 0x2345); }},
        {"simscramkey 5", [](auto &c) { EXPECT_EQ(c.SimScramKey, 5); }},
        {"simscramnetkey 6", [](auto &c) { EXPECT_EQ(c.SimScramKey, 6); }},
        {"birdssensors 1 2 3 4", [](auto &c) {
             // The count covers every id given, and each id lands at its position. An empty list
             // sets the count to 0.
             EXPECT_EQ(c.BirdsSensorsCount, 4);
             EXPECT_EQ(c.BirdsSensors[3], 4);
         }},
        {"birdsensors", [](auto &c) { EXPECT_EQ(c.BirdsSensorsCount, 0); }},
    };
    // Every case starts from a fresh default record, so a check sees only its own line's effect
    // and not one left by an earlier case.
    for (const KeywordCase &c : cases) {
        SCOPED_TRACE(c.line);
        // Strings stored by the previous case are released before the defaults overwrite the
        // record's pointers.
        ZOZOConfigFreeStrings(&config_);
        ZOZOConfigSetDefaults(&config_);
        ::testing::internal::CaptureStderr();
        Apply(c.line);
        ::testing::internal::GetCapturedStderr();
        // Stderr is captured and dropped before the check runs, so diagnostics from deliberately
        // bad values stay out of the test log.
        c.check(config_);
    }
}

// A walls line replaces the whole list. Duplicates are dropped while first-seen order is kept. "*"
// or no names give an empty list, and any ":suffix" after a name is ignored. Names match
// case-insensitively, and "desk" is accepted without adding an entry.
TEST_F(ConfigKeywords, WallsListIsDeduplicatedAndCutAtColons)
{
    const struct {
        const char *line;
        std::vector<ZOZO_WALL_ID> walls;
    } cases[] = {
        {"walls front left front", {ZOZO_FRONT_WALL, ZOZO_LEFT_WALL}},
        {"walls *", {}},
        {"walls", {}},
        {"wall front:0 floor:1", {ZOZO_FRONT_WALL, ZOZO_FLOOR_WALL}},
        {"WALLS FRONT desk screen7", {ZOZO_FRONT_WALL, ZOZO_SCREEN7_WALL}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.line);
        // Two walls are set first so that each case shows the old list is discarded rather than
        // appended to.
        Apply("walls right back");
        Apply(c.line);
        ASSERT_EQ(config_.ActiveWalls, static_cast<int>(c.walls.size()));
        for (size_t i = 0; i < c.walls.size(); ++i)
            EXPECT_EQ(config_.DisplayWall[i], c.walls[i]);
        // Slots past the active count are reset to ZOZO_BOGUS_WALL, not left holding the earlier
        // "right back" entries.
        for (int i = config_.ActiveWalls; i < ZOZO_MAX_ACTIVE_WALLS; ++i)
            EXPECT_EQ(config_.DisplayWall[i], ZOZO_BOGUS_WALL);
    }
    // None of these lines, including the one with "desk", may trigger a fatal stop.
    EXPECT_TRUE(terminations_.empty());
}

// A single unknown wall name aborts through the termination hook with status 1, after the named
// error is printed.
TEST_F(ConfigKeywords, UnknownWallInWallsIsFatal)
{
    EXPECT_EQ(ApplyCapturing("walls front attic"),
              "VURE ERROR (ZOZOConfigGetWalls): unknown wall \"attic\"\n");
    EXPECT_EQ(terminations_, std::vector<int>{1});
}

// Every wall name plus a repeated "front" is more than the record can hold. The list stops at
// ZOZO_MAX_ACTIVE_WALLS instead of writing past DisplayWall.
TEST_F(ConfigKeywords, WallsStopsAtTheRecordsCapacity)
{
    std::string line = "walls";
    for (int wall = 0; wall < ZOZO_NUM_WALL_IDS; ++wall)
        line += std::string(" ") + ZOZOWallName(static_cast<ZOZO_WALL_ID>(wall));
    line += " front";
    ApplyCapturing(line);
    EXPECT_EQ(config_.ActiveWalls, ZOZO_MAX_ACTIVE_WALLS);
    // The first name listed is ZOZOWallName of id 0, and slot 0 is expected to hold
    // ZOZO_BOGUS_WALL.
    EXPECT_EQ(config_.DisplayWall[0], ZOZO_BOGUS_WALL);
}

// A bare screen number N becomes "DISPLAY=:0.N", a name containing ':' is used verbatim, and "-"
// leaves the variable empty. The word "window" is matched case-insensitively and sets window to 1.
// Sizes accept 'x' or 'X'. Missing or unparsable sizes give -1, missing offsets give 0, and
// oversized numbers clamp to INT_MAX, so 99999999999999 yields ":0.2147483647".
TEST_F(ConfigKeywords, WallDisplayGeometryForms)
{
    struct Case {
        const char *line;
        ZOZO_WALL_ID wall;
        const char *display;
        int window, xdim, ydim, xoff, yoff;
    } cases[] = {
        {"walldisplay front 1 1024x768+0+0", ZOZO_FRONT_WALL, "DISPLAY=:0.1", 0, 1024, 768, 0, 0},
        {"walldisplay simulator :0.0 window 640x480+10+20", ZOZO_SIMULATOR_WALL, "DISPLAY=:0.0", 1,
         640, 480, 10, 20},
        {"walldisplay left - window", ZOZO_LEFT_WALL, "", 1, -1, -1, 0, 0},
        {"walldisplay right host:1.0 WINDOW 300X200", ZOZO_RIGHT_WALL, "DISPLAY=host:1.0", 1, 300,
         200, 0, 0},
        {"walldisplay floor 2 800x600+5", ZOZO_FLOOR_WALL, "DISPLAY=:0.2", 0, 800, 600, 5, 0},
        {"walldisplay back 3 garbage", ZOZO_BACK_WALL, "DISPLAY=:0.3", 0, -1, -1, 0, 0},
        {"walldisplay screen0 99999999999999 window 99999999999x1+-5+2", ZOZO_SCREEN0_WALL,
         "DISPLAY=:0.2147483647", 1, INT_MAX, 1, -5, 2},
    };
    // Each case follows a line that set every field to something else, so any field the case
    // leaves unset shows its reset value.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.line);
        Apply("walldisplay front 5 window 1x1+9+9"); // the line resets what came before
        Apply(c.line);
        const ZOZO_WINDOW_ST &g = config_.WallGeom[c.wall];
        EXPECT_STREQ(g.display_env, c.display);
        EXPECT_EQ(g.window, c.window);
        EXPECT_EQ(g.xdim, c.xdim);
        EXPECT_EQ(g.ydim, c.ydim);
        EXPECT_EQ(g.xoff, c.xoff);
        EXPECT_EQ(g.yoff, c.yoff);
    }
    // An unknown wall is reported the same way as in the walls keyword, naming the walldisplay
    // handler.
    EXPECT_EQ(ApplyCapturing("walldisplay attic 0"),
              "VURE ERROR (ZOZOConfigGetWallDisplay): unknown wall \"attic\"\n");
}

// Per-eye arrays use slot 0 for left and slot 1 for right. "*" or "both" fills both slots, and the
// other slot keeps its default.
TEST_F(ConfigKeywords, PerEyeWallKeywordsFillTheNamedSlots)
{
    // Values are read as x0 x1 y0 y1, so 511 is x1 and 383 is y1. The untouched right eye still
    // holds -1.
    Apply("viewport front left 0 511 0 383");
    EXPECT_EQ(config_.Viewport[ZOZO_FRONT_WALL][0].x1, 511);
    EXPECT_EQ(config_.Viewport[ZOZO_FRONT_WALL][0].y1, 383);
    EXPECT_EQ(config_.Viewport[ZOZO_FRONT_WALL][1].x1, -1);

    Apply("viewport left * 1 2 3 4");
    EXPECT_EQ(config_.Viewport[ZOZO_LEFT_WALL][0].y0, 3);
    EXPECT_EQ(config_.Viewport[ZOZO_LEFT_WALL][1].y0, 3);
    Apply("viewport left right 9 9"); // values missing: nothing changes
    EXPECT_EQ(config_.Viewport[ZOZO_LEFT_WALL][1].x0, 1);

    // Letters combine into a bitmask: "rg" gives 3 and "B" gives 4. Case is ignored, and letters
    // other than r, g and b add nothing, so "xyz" gives 0.
    Apply("colormask front both rg");
    EXPECT_EQ(config_.Colormask[ZOZO_FRONT_WALL][0], 3);
    EXPECT_EQ(config_.Colormask[ZOZO_FRONT_WALL][1], 3);
    Apply("colormask front right Bxz");
    EXPECT_EQ(config_.Colormask[ZOZO_FRONT_WALL][1], 4);
    Apply("colormask front left xyz");
    EXPECT_EQ(config_.Colormask[ZOZO_FRONT_WALL][0], 0);

    // Only the named eye's slot receives the mask file name. The left slot stays null.
    Apply("viewportmask floor right mask.poly");
    EXPECT_EQ(config_.ViewportMask[ZOZO_FLOOR_WALL][0], nullptr);
    EXPECT_STREQ(config_.ViewportMask[ZOZO_FLOOR_WALL][1], "mask.poly");

    Apply("walleyes front right");
    EXPECT_EQ(config_.WallEyes[ZOZO_FRONT_WALL], ZOZO_RIGHT_EYE);
    Apply("walleye front *");
    EXPECT_EQ(config_.WallEyes[ZOZO_FRONT_WALL], ZOZO_BOTH_EYES);

    // After the type come nine numbers forming three points. upperleft is the second triple, so
    // upperleft[0] is 4, and lowerright is the third, so lowerright[2] is 9.
    Apply("projectiondata screen3 left hmd 1 2 3 4 5 6 7 8 9");
    const ZOZO_PROJINFO_ST &hmd = config_.ProjectionData[ZOZO_SCREEN3_WALL][0];
    EXPECT_EQ(hmd.type, ZOZO_HMD_PROJECTION);
    EXPECT_EQ(hmd.upperleft[0], 4.0f);
    EXPECT_EQ(hmd.lowerright[2], 9.0f);
    EXPECT_EQ(config_.ProjectionData[ZOZO_SCREEN3_WALL][1].type, ZOZO_WALL_PROJECTION);

    // Corners take no eye and fill both slots as wall projections. The trailing "in" converts
    // every value, so upperleft's 12 becomes 1.0 foot.
    Apply("projectioncorners screen4 0 0 0 0 12 0 12 0 0 in");
    for (int slot = 0; slot < 2; ++slot) {
        EXPECT_EQ(config_.ProjectionData[ZOZO_SCREEN4_WALL][slot].type, ZOZO_WALL_PROJECTION);
        EXPECT_FLOAT_EQ(config_.ProjectionData[ZOZO_SCREEN4_WALL][slot].upperleft[1], 1.0f);
    }
}

// Each unknown wall, eye or projection type is reported by the handler that met it. Lines cut
// short before their values are dropped silently. In every case the per-wall arrays must stay
// unchanged.
TEST_F(ConfigKeywords, PerWallKeywordsReportUnknownWallsEyesAndTypes)
{
    const struct {
        const char *line;
        const char *message;
    } cases[] = {
        {"walleyes attic left", "VURE ERROR (ZOZOConfigGetWallEyes): unknown wall \"attic\"\n"},
        {"walleyes front middle", "VURE ERROR (ZOZOConfigGetWallEyes): unknown eye \"middle\"\n"},
        {"viewport attic left 0 1 0 1",
         "VURE ERROR (ZOZOConfigGetViewport): unknown wall \"attic\"\n"},
        {"viewportmask attic left m",
         "VURE ERROR (ZOZOConfigGetViewportMask): unknown wall \"attic\"\n"},
        {"colormask attic left r", "VURE ERROR (ZOZOConfigGetColormask): unknown wall \"attic\"\n"},
        {"projectiondata attic left wall",
         "VURE ERROR (ZOZOConfigGetProjectionData): unknown wall \"attic\"\n"},
        {"projectiondata front third wall",
         "VURE ERROR (ZOZOConfigGetProjectionData): unknown eye \"third\"\n"},
        {"projectiondata front left dome 1",
         "VURE ERROR (ZOZOConfigGetProjectionData): unknown projection type \"dome\"\n"},
        {"projectioncorners attic 1 2 3",
         "VURE ERROR (ZOZOConfigGetProjectionCorners): unknown wall \"attic\"\n"},
        {"wallinitcommand attic ls",
         "VURE ERROR (ZOZOConfigGetInitCommand): unknown wall \"attic\"\n"},
        {"wallexitcommand attic ls",
         "VURE ERROR (ZOZOConfigGetExitCommand): unknown wall \"attic\"\n"},
        {"walleyes front", ""},
        {"projectiondata front left", ""},
    };
    // A byte copy of the record taken before any line, compared with memcmp afterwards.
    ZOZO_CONFIG_ST before = config_;
    for (const auto &c : cases) {
        EXPECT_EQ(ApplyCapturing(c.line), c.message) << c.line;
    }
    // Nothing in the per-wall arrays moved.
    EXPECT_EQ(memcmp(before.WallEyes, config_.WallEyes, sizeof before.WallEyes), 0);
    EXPECT_EQ(memcmp(before.ProjectionData, config_.ProjectionData, sizeof before.ProjectionData),
              0);
    EXPECT_EQ(memcmp(before.Viewport, config_.Viewport, sizeof before.Viewport), 0);
}

// The command is everything after the wall name minus exactly one separator character and the
// trailing newline. Two of the three spaces and the trailing spaces survive in the second command.
TEST_F(ConfigKeywords, WallCommandsKeepTheRestOfTheLine)
{
    Apply("wallinitcommand front xset s off\n");
    Apply("wallexitcommand front   echo \"bye\"  \n");
    EXPECT_STREQ(config_.InitCommand[ZOZO_FRONT_WALL], "xset s off");
    EXPECT_STREQ(config_.ExitCommand[ZOZO_FRONT_WALL], "  echo \"bye\"  ");
}

// Device names map to device ids, and aliases such as MOUSE2 are accepted. An unknown name is
// warned about but still takes a slot, stored as ZOZO_NULLDEVICE, so the count stays 4.
TEST_F(ConfigKeywords, ControllerButtonsAndValuators)
{
    EXPECT_EQ(ApplyCapturing("controllerbuttons LEFTMOUSE MOUSE2 SW3 bogusbutton"),
              "VURE WARNING: Unknown device name \"bogusbutton\" in ControllerButtons\n");
    ASSERT_EQ(config_.ControllerButtonsCount, 4);
    EXPECT_EQ(config_.ControllerButtons[0], ZOZO_LEFTMOUSE);
    EXPECT_EQ(config_.ControllerButtons[1], ZOZO_MIDDLEMOUSE);
    EXPECT_EQ(config_.ControllerButtons[2], ZOZO_BUT113);
    EXPECT_EQ(config_.ControllerButtons[3], ZOZO_NULLDEVICE);

    // Valuators come as name-min-max triples. When min equals max, as with 5 5, max is widened to
    // min + 1, giving 6.
    Apply("wandvaluators MOUSEX 0 1279 MOUSEY 5 5 DIAL0 7");
    ASSERT_EQ(config_.ControllerValuatorsCount, 2); // the incomplete triple is not counted
    EXPECT_EQ(config_.ControllerValuators[0], ZOZO_MOUSEX);
    EXPECT_EQ(config_.ControllerValuatorsMax[0], 1279);
    EXPECT_EQ(config_.ControllerValuatorsMin[1], 5);
    EXPECT_EQ(config_.ControllerValuatorsMax[1], 6);

    std::string too_many = "wandbuttons";
    for (int i = 0; i < 40; ++i)
        too_many += " AKEY";
    // Forty names exceed the 32-entry list. One warning is printed and the first 32 are kept.
    EXPECT_EQ(ApplyCapturing(too_many),
              "VURE WARNING: Too many devices given for ControllerButtons (max is 32)\n");
    EXPECT_EQ(config_.ControllerButtonsCount, 32);

    std::string too_many_triples = "controllervaluators";
    for (int i = 0; i < 40; ++i)
        too_many_triples += " DIAL1 0 10";
    EXPECT_EQ(ApplyCapturing(too_many_triples),
              "VURE WARNING: too many devices given for ControllerValuators (max is 32)\n");
    EXPECT_EQ(config_.ControllerValuatorsCount, 32);

    // Even with both bounds at INT_MAX, where max cannot be raised by one, min must end up below
    // max.
    Apply("controllervaluators DIAL2 2147483647 2147483647");
    EXPECT_LT(config_.ControllerValuatorsMin[0], config_.ControllerValuatorsMax[0]);
}

// The 23 control slots are overwritten only as far as values are given. Unknown names are stored
// as ZOZO_NULLDEVICE with a warning, and a short list adds a warning with the count read.
TEST_F(ConfigKeywords, SimulatorControlsKeepUngivenEntriesAndNeverStoreInvalidDevices)
{
    EXPECT_EQ(ApplyCapturing("simulatorcontrols AKEY nokey CKEY"),
              "VURE WARNING: Unknown device name \"nokey\" in SimulatorControls\n"
              "VURE WARNING: SimulatorControls data incomplete (read 3 of 23 values)\n");
    EXPECT_EQ(config_.SimulatorControls[0], ZOZO_AKEY);
    EXPECT_EQ(config_.SimulatorControls[1], ZOZO_NULLDEVICE);
    EXPECT_EQ(config_.SimulatorControls[2], ZOZO_CKEY);
    // Slots 3 and 22 were not given, so they keep their default devices.
    EXPECT_EQ(config_.SimulatorControls[3], ZOZO_TWOKEY);
    EXPECT_EQ(config_.SimulatorControls[22], ZOZO_CKEY);

    std::string full = "simulatorcontrols";
    for (int i = 0; i < 30; ++i)
        full += " F1KEY";
    // Seven extra values beyond the 23 slots are dropped without any warning.
    EXPECT_EQ(ApplyCapturing(full), "");
    for (ZOZODevice device : config_.SimulatorControls)
        EXPECT_EQ(device, ZOZO_F1KEY);
}

// Each list keyword stops at its fixed capacity. The sensor list warns when it does. Tracker ports
// from an earlier line are cleared by a later line.
TEST_F(ConfigKeywords, ListsStopAtTheirCapacity)
{
    std::string sensors = "birdssensors";
    for (int i = 0; i < 40; ++i)
        sensors += " " + std::to_string(i);
    EXPECT_EQ(ApplyCapturing(sensors),
              "VURE WARNING: Too many id's given for BirdsSensors (max is 32)\n");
    EXPECT_EQ(config_.BirdsSensorsCount, 32);
    EXPECT_EQ(config_.BirdsSensors[31], 31);

    Apply("trackerport /dev/ttyS0 /dev/ttyS1");
    EXPECT_STREQ(config_.TrackerSerialPort[1], "/dev/ttyS1");
    Apply("trackerport /dev/ttyUSB0");
    EXPECT_STREQ(config_.TrackerSerialPort[0], "/dev/ttyUSB0");
    // The shorter second line nulls the slot the first line had filled.
    EXPECT_EQ(config_.TrackerSerialPort[1], nullptr);
    std::string ports = "trackerport";
    for (int i = 0; i < 40; ++i)
        ports += " p" + std::to_string(i);
    Apply(ports);
    EXPECT_STREQ(config_.TrackerSerialPort[31], "p31");

    // Only ids 0 to 31 are valid. 32, -1 and the overflowing number set nothing, and all other
    // sensors stay inactive.
    ApplyCapturing("activesensors 0 3 31 32 -1 99999999999");
    for (int i = 0; i < ZOZO_MAX_SENSORS; ++i)
        EXPECT_EQ(config_.SensorActive[i], i == 0 || i == 3 || i == 31) << i;
}

// A keyword with no value only warns, so none of the simulator settings are applied.
TEST_F(ConfigKeywords, FlagWithoutValueIsIgnored)
{
    EXPECT_EQ(ApplyCapturing("simulator"),
              "VURE WARNING: no value given for configuration keyword \"simulator\"\n");
    EXPECT_EQ(config_.Simulator, 0);
    EXPECT_EQ(config_.ActiveWalls, 0);
    // A value of only whitespace changes nothing and warns nothing, so the default 1 remains.
    Apply("stereobuffer \n");
    EXPECT_EQ(config_.StereoBuffer, 1);
}

// Turning the simulator on overwrites tracker, distribution and wall settings at the point the
// line is read.
TEST_F(ConfigKeywords, SimulatorKeywordAppliesTheSimulatorValuesAtThatPoint)
{
    Apply("trackertype birds");
    Apply("distribution tcp");
    Apply("simulator y");
    EXPECT_EQ(config_.Simulator, 1);
    EXPECT_EQ(config_.TrackerType, ZOZO_SIMULATOR_TRACKER);
    EXPECT_EQ(config_.Distribution, ZOZO_NULL);
    EXPECT_EQ(config_.ActiveWalls, 1);
    EXPECT_EQ(config_.DisplayWall[0], ZOZO_SIMULATOR_WALL);
    Apply("trackertype birds"); // later lines still override
    EXPECT_EQ(config_.TrackerType, ZOZO_BIRDS_TRACKER);
}

// At the default level, unknown keywords such as "tracking" produce a warning. Once the level is
// ZOZO_DEBUG_BRIEF, they pass silently.
TEST_F(ConfigKeywords, UnknownKeywordsAndTrackingWarnFromWarningLevelOnly)
{
    EXPECT_EQ(ApplyCapturing("frobnicate 1"),
              "VURE WARNING: unknown configuration keyword \"frobnicate\"\n");
    EXPECT_EQ(ApplyCapturing("tracking y"),
              "VURE WARNING: unknown configuration keyword \"tracking\"\n");
    ZOZODebugConfig = ZOZO_DEBUG_BRIEF;
    EXPECT_EQ(ApplyCapturing("frobnicate 1"), "");
}

// "n" sets the warnings level outright rather than restoring whatever level was in force before.
TEST_F(ConfigKeywords, VerboseConfigSetsTheDebugLevel)
{
    Apply("verboseconfig y");
    EXPECT_EQ(ZOZODebugConfig, ZOZO_DEBUG_VERBOSE);
    Apply("verboseconfig n");
    EXPECT_EQ(ZOZODebugConfig, ZOZO_DEBUG_WARNINGS);
}

// exec hands its whole remainder, newline included, to the command hook. putenv and setenv strip
// the newline before the environment hook. A putenv with only spaces reaches no hook.
TEST_F(ConfigKeywords, ExecAndPutenvRunThroughTheirHooks)
{
    Apply("exec echo hello\n");
    Apply("putenv ZOZO_TEST_VALUE=a b\n");
    Apply("setenv ZOZO_OTHER=1");
    Apply("putenv   ");
    EXPECT_EQ(commands_, std::vector<std::string>{"echo hello\n"});
    EXPECT_EQ(environment_, (std::vector<std::string>{"ZOZO_TEST_VALUE=a b", "ZOZO_OTHER=1"}));
}

// Words of 5000 characters are copied in full into the record and into the DISPLAY string, with no
// truncation at a fixed buffer.
TEST_F(ConfigKeywords, LongWordsAndValuesAreCopiedWhole)
{
    std::string long_name(5000, 'x');
    Apply("calibrationfile " + long_name);
    EXPECT_EQ(std::string(config_.CalibrationFile), long_name);
    Apply("walldisplay front " + long_name);
    EXPECT_EQ(std::string(config_.WallGeom[ZOZO_FRONT_WALL].display_env), "DISPLAY=" + long_name);
    // The unknown-unit warning repeats the whole name, plus 45 characters of fixed text, and the
    // units stay ZOZO_FEET.
    EXPECT_EQ(ApplyCapturing("units " + long_name).size(), long_name.size() + 45);
    EXPECT_EQ(config_.Units, ZOZO_FEET);
}

// A file that includes itself is read repeatedly until the depth limit stops it with a "nested too
// deeply" message. Its first line has still been applied.
TEST_F(ConfigKeywords, IncludedFilesAreFoundUnderHomeAndStopWhenTheyIncludeThemselves)
{
    TempDir dir;
    std::string self =
        dir.Write("loop.config", "zozowidth 12\nzozoconfig " + dir.path() + "/loop.config\n");
    std::string output = ApplyCapturing("zozoconfig " + self);
    EXPECT_EQ(config_.ZOZOWidth, 12.0f);
    EXPECT_NE(output.find("nested too deeply"), std::string::npos);

    // HOME is saved so it can be put back afterwards. A relative include path is then looked up
    // under it.
    const char *old_home = getenv("HOME");
    std::string saved_home = old_home ? old_home : "";
    setenv("HOME", dir.path().c_str(), 1);
    dir.Write("sub/room.config", "zozoheight 9\n");
    Apply("zozoconfig sub/room.config");
    EXPECT_EQ(config_.ZOZOHeight, 9.0f);

    setenv("ZOZO_HOME", dir.path().c_str(), 1);
    dir.Write("etc/site.config", "zozoheight 7\n");
    Apply("zozoconfig site.config");
    EXPECT_EQ(config_.ZOZOHeight, 7.0f);
    unsetenv("ZOZO_HOME");
    if (old_home)
        setenv("HOME", saved_home.c_str(), 1);

    // A missing file gives a warning, not a fatal stop.
    EXPECT_EQ(ApplyCapturing("zozoconfig /nonexistent/x.config"),
              "VURE WARNING (ZOZOConfigProcessOption): couldn't load \"/nonexistent/x.config\"\n");
}

// Only regular files are loaded. A character device, a directory and a FIFO are each refused with
// the couldn't-load warning. Opening a FIFO with no writer for reading would block.
TEST_F(ConfigKeywords, DevicesAndDirectoriesAreNotReadAsConfigurationFiles)
{
    TempDir dir;
    std::string fifo = dir.path() + "/fifo";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    for (std::string name : {std::string("/dev/zero"), dir.path(), fifo}) {
        EXPECT_EQ(ApplyCapturing("zozoconfig " + name),
                  "VURE WARNING (ZOZOConfigProcessOption): couldn't load \"" + name + "\"\n");
    }
}

} // namespace
