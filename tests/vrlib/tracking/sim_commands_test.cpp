/*
 * Tests the simulator's command handling against a runtime test double: text commands, the UDP
 * command socket, toggle keys and keypad view controls. Each test starts from a reset runtime with
 * freshly initialised simulator data, with the calling thread marked as the simulator wall, and
 * TearDown marks it bogus again. Key state is set directly in the double's devices array before
 * each check call.
 */
#include <arpa/inet.h>
#include <cmath>
#include <cstring>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "runtime_double.h"
#include "tracking/simdata.h"
#include "tracking/simulator.h"
#include "tracking/tracker_data.h"

namespace {

using testdouble::devices;

class SimCommands : public ::testing::Test {
  protected:
    // sim is read from ZOZOptr after ZOZOInitSimData, so it points at the data the commands
    // change.
    void SetUp() override
    {
        testdouble::reset_runtime();
        ZOZONumSimulatorSensors(ZOZOptr);
        ZOZOInitSimData(ZOZOptr);
        sim = ZOZOptr->sim;
        ZOZOWallTLS[ZOZO_APP_INDEX] = ZOZO_SIMULATOR_WALL; // as a simulator channel would
    }
    void TearDown() override { ZOZOWallTLS[ZOZO_APP_INDEX] = ZOZO_BOGUS_WALL; }
    // Passes the explicit length, so embedded NUL bytes reach the command parser.
    void command(const std::string &text) { ZOZOSimExecuteCommand(sim, text.data(), text.size()); }
    _ZOZOsimdata *sim = nullptr;
};

// Pins the starting values that later tests compare against, such as viewMode 1 and
// outsideDistance -10.
TEST_F(SimCommands, Defaults)
{
    EXPECT_EQ(sim->viewMode, 1);
    EXPECT_EQ(sim->drawWand, 1);
    EXPECT_EQ(sim->blackout, 0);
    EXPECT_EQ(sim->viewWall, ZOZO_FRONT_WALL);
    EXPECT_EQ(sim->commandSocket, -1);
    EXPECT_FLOAT_EQ(sim->outsideDistance, -10.0f);
}

// Each case names the field to check through a pointer to member, so one loop covers every
// command. The cases show command words matching in any case and with whitespace around them. An
// unknown wall or device leaves viewWall at the front wall, and a missing or non-numeric argument
// or an unknown command leaves viewMode at 1.
TEST_F(SimCommands, CommandTable)
{
    struct Case {
        const char *text;
        int _ZOZOsimdata::*field;
        int expected;
    } cases[] = {
        {"mode 2", &_ZOZOsimdata::viewMode, 2},
        {"MODE 0", &_ZOZOsimdata::viewMode, 0},
        {"  timing\t1\n", &_ZOZOsimdata::drawTiming, 1},
        {"wand 0", &_ZOZOsimdata::drawWand, 0},
        {"user 0", &_ZOZOsimdata::drawUser, 0},
        {"outline 0", &_ZOZOsimdata::drawOutline, 0},
        {"blackout 1", &_ZOZOsimdata::blackout, 1},
        {"wall left", &_ZOZOsimdata::viewWall, ZOZO_LEFT_WALL},
        {"wall nowhere", &_ZOZOsimdata::viewWall, ZOZO_FRONT_WALL},
        {"wall", &_ZOZOsimdata::viewWall, ZOZO_FRONT_WALL},
        {"device DESK", &_ZOZOsimdata::viewWall, ZOZO_SCREEN7_WALL},
        {"device phone", &_ZOZOsimdata::viewWall, ZOZO_FRONT_WALL},
        {"mode", &_ZOZOsimdata::viewMode, 1},
        {"mode two", &_ZOZOsimdata::viewMode, 1},
        {"frobnicate 3", &_ZOZOsimdata::viewMode, 1},
    };
    for (const auto &c : cases) {
        // Calling SetUp again starts each case from the defaults rather than from the previous
        // case's result.
        SetUp();
        command(c.text);
        EXPECT_EQ(sim->*c.field, c.expected) << c.text;
    }
}

// ZOZOInitSimulatorTracking fills ZOZOSim first; a head moved to x = 3 must be back at 0 after
// "device desk".
TEST_F(SimCommands, DeskDeviceReinitialisesTheSimulatedSensors)
{
    ZOZOInitSimulatorTracking(ZOZOptr);
    ZOZOSim.head.x = 3.0f;
    command("device desk");
    EXPECT_EQ(sim->viewWall, ZOZO_SCREEN7_WALL);
    EXPECT_FLOAT_EQ(ZOZOSim.head.x, 0.0f);
}

// Sixteen numbers fill outsideRotation in order; with only three the matrix is left unchanged,
// checked on its last element.
TEST_F(SimCommands, NumbersAndMatrix)
{
    command("outsidedist -25.5");
    EXPECT_FLOAT_EQ(sim->outsideDistance, -25.5f);
    command("matrix m 1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16");
    for (int i = 0; i < 16; i++)
        EXPECT_FLOAT_EQ(sim->outsideRotation[i], i + 1.0f);
    command("matrix m 1 2 3"); // too short: unchanged
    EXPECT_FLOAT_EQ(sim->outsideRotation[15], 16.0f);
}

// Empty, blank, 5000-character, NUL-carrying and over-long number inputs must all leave viewMode
// at 1.
TEST_F(SimCommands, HostileDatagramsNeitherOverflowNorChangeState)
{
    std::string long_word(5000, 'x');
    std::string with_nul("mode\0 2", 7);
    const std::string inputs[] = {"",
                                  "   ",
                                  long_word,
                                  "mode " + long_word,
                                  long_word + " 2",
                                  with_nul,
                                  "mode 99999999999999"};
    for (const auto &in : inputs)
        command(in);
    EXPECT_EQ(sim->viewMode, 1);
    // A hundred 2s is far beyond int range, so this value must be rejected rather than wrapped.
    command("mode " + std::string(100, '2')); // out of range: ignored
    EXPECT_EQ(sim->viewMode, 1);
}

// Takes a free loopback port, and the first check opens the command socket on it. Two commands and
// a 4000-byte datagram are then sent, and the second check must apply both commands.
TEST_F(SimCommands, ModeCommandOverUdpSwitchesTheView)
{
    int probe = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof(addr);
    ASSERT_EQ(bind(probe, reinterpret_cast<sockaddr *>(&addr), len), 0);
    getsockname(probe, reinterpret_cast<sockaddr *>(&addr), &len);
    close(probe); // a port that was free a moment ago
    sim->commandPort = ntohs(addr.sin_port);
    ZOZOSimCheckInput(sim);
    ASSERT_GE(sim->commandSocket, 0);

    int sender = socket(AF_INET, SOCK_DGRAM, 0);
    const char *datagrams[] = {"blackout 1", "MODE 2"};
    for (const char *d : datagrams)
        sendto(sender, d, strlen(d), 0, reinterpret_cast<sockaddr *>(&addr), sizeof(addr));
    std::string big(4000, 'a');
    sendto(sender, big.data(), big.size(), 0, reinterpret_cast<sockaddr *>(&addr), sizeof(addr));
    close(sender);
    // The 20 ms pause lets the datagrams arrive before the socket is polled.
    usleep(20000);
    ZOZOSimCheckInput(sim);
    EXPECT_EQ(sim->viewMode, 2);
    EXPECT_EQ(sim->blackout, 1);
    close(sim->commandSocket);
}

// Port 0 opens nothing, so commandSocket stays -1. A port held by another socket makes the first
// check fail to bind and set -2, and the second check must not try again.
TEST_F(SimCommands, PortZeroOpensNoSocketAndAFailedBindIsNotRetried)
{
    sim->commandPort = 0;
    ZOZOSimCheckInput(sim);
    EXPECT_EQ(sim->commandSocket, -1);
    int holder = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    socklen_t len = sizeof(addr);
    // Binding the zeroed address takes an ephemeral port on any interface, and holder keeps it
    // until the checks are done.
    bind(holder, reinterpret_cast<sockaddr *>(&addr), len);
    getsockname(holder, reinterpret_cast<sockaddr *>(&addr), &len);
    sim->commandPort = ntohs(addr.sin_port);
    std::string err;
    {
        testdouble::StderrCapture cap;
        ZOZOSimCheckInput(sim);
        ZOZOSimCheckInput(sim);
        err = cap.text();
    }
    close(holder);
    EXPECT_EQ(sim->commandSocket, -2);
    EXPECT_EQ(err.find("VURE ERROR: failed to bind simulator command socket to port " +
                       std::to_string(sim->commandPort) + "\n"),
              0u);
    // Searching from offset 10 skips the first message's "VURE ERROR" at 0, so any later match
    // means the bind was retried.
    EXPECT_EQ(err.find("VURE ERROR", 10), std::string::npos) << "tried once";
}

// Toggles act on the press edge: five checks with W held flip drawWand to 0 only once, and a
// release followed by a press flips it back to 1.
TEST_F(SimCommands, ToggleKeysActOncePerPress)
{
    devices[ZOZO_WKEY] = 1;
    for (int i = 0; i < 5; i++)
        ZOZOSimCheckToggleKeys(sim); // held: no flicker
    EXPECT_EQ(sim->drawWand, 0);
    devices[ZOZO_WKEY] = 0;
    ZOZOSimCheckToggleKeys(sim);
    devices[ZOZO_WKEY] = 1;
    ZOZOSimCheckToggleKeys(sim);
    EXPECT_EQ(sim->drawWand, 1);
    devices[ZOZO_WKEY] = 0;
    devices[ZOZO_TWOKEY] = 1;
    ZOZOSimCheckToggleKeys(sim);
    EXPECT_EQ(sim->viewMode, 2);
    devices[ZOZO_TWOKEY] = 0;

    ZOZOWallTLS[ZOZO_APP_INDEX] = ZOZO_SIMULATOR2_WALL; // not read on this wall
    devices[ZOZO_UKEY] = 1;
    ZOZOSimCheckToggleKeys(sim);
    EXPECT_EQ(sim->drawUser, 1);
}

// Ninety checks at one degree each make a quarter turn about x, leaving element 5 near 0 and
// element 6 near plus or minus 1.
TEST_F(SimCommands, KeypadEightHeldNinetyChecksTurnsTheOutsideViewNinetyDegrees)
{
    devices[ZOZO_PAD8] = 1;
    for (int i = 0; i < 90; i++)
        ZOZOSimCheckViewControls(sim);
    // About x by 90: y goes to z.
    EXPECT_NEAR(sim->outsideRotation[5], 0.0f, 1e-4);
    EXPECT_NEAR(std::fabs(sim->outsideRotation[6]), 1.0f, 1e-4);
    devices[ZOZO_PAD8] = 0;
    devices[ZOZO_PADMINUS] = 1;
    // With 5 and minus held together, one check must reset the rotation and then zoom, moving the
    // distance from -10 by 10/30 to about -9.667.
    devices[ZOZO_PAD5] = 1; // reset first, then zoom (check order 14, 16, 15)
    ZOZOSimCheckViewControls(sim);
    EXPECT_NEAR(sim->outsideRotation[6], 0.0f, 1e-6);
    EXPECT_NEAR(sim->outsideDistance, -10.0f + 10.0f / 30.0f, 1e-5);
}

// Keypad 8 and 2 turn the outside view about x after the rotation it has
// (post-multiply: the new turn acts last), keypad 4 and 6 about y before it
// (pre-multiply: the new turn acts first); 8 and 4 by +1 degree, 2 and 6 by
// -1. From a start that is not the identity, the order and the signs both
// show in every element; checked against products written out here.
TEST_F(SimCommands, KeypadTurnsTheOutsideViewOneSignedDegreeOnTheirSide)
{
    // Fills m with a right-handed rotation about x, y or z in row-major form; any axis other than
    // 'x' or 'y' gives z.
    auto turn = [](double degrees, char axis, double m[3][3]) {
        double a = degrees * 3.14159265358979323846 / 180.0, c = std::cos(a), s = std::sin(a);
        double x[3][3] = {{1, 0, 0}, {0, c, -s}, {0, s, c}};
        double y[3][3] = {{c, 0, s}, {0, 1, 0}, {-s, 0, c}};
        double z[3][3] = {{c, -s, 0}, {s, c, 0}, {0, 0, 1}};
        memcpy(m, axis == 'x' ? x : axis == 'y' ? y : z, sizeof x);
    };
    // out = a times b; out must not share storage with a or b, because it is cleared while they
    // are still being read.
    auto mul = [](const double a[3][3], const double b[3][3], double out[3][3]) {
        for (int i = 0; i < 3; i++)
            for (int j = 0; j < 3; j++) {
                out[i][j] = 0;
                for (int k = 0; k < 3; k++)
                    out[i][j] += a[i][k] * b[k][j];
            }
    };
    // The start: turned about all three axes.
    double rx[3][3], ry[3][3], rz[3][3], t[3][3], start[3][3];
    turn(25, 'x', rx), turn(-40, 'y', ry), turn(15, 'z', rz);
    // start = Rx(25) Ry(-40) Rz(15), so no element is trivially 0 or 1.
    mul(rx, ry, t), mul(t, rz, start);
    struct Case {
        ZOZODevice key;
        double degrees;
        char axis;
        bool after; // the new turn acts after the view's rotation
    } cases[] = {
        {ZOZO_PAD8, 1, 'x', true},
        {ZOZO_PAD2, -1, 'x', true},
        {ZOZO_PAD4, 1, 'y', false},
        {ZOZO_PAD6, -1, 'y', false},
    };
    for (const Case &c : cases) {
        // Starts from the identity so element 15 and the translation column are known, then writes
        // start into the upper-left 3 by 3.
        for (int i = 0; i < 16; i++)
            sim->outsideRotation[i] = (i == 15) ? 1.0f : 0.0f;
        for (int i = 0; i < 3; i++)
            for (int j = 0; j < 3; j++)
                sim->outsideRotation[4 * j + i] = float(start[i][j]); // column by column
        devices[c.key] = 1;
        ZOZOSimCheckViewControls(sim);
        devices[c.key] = 0;
        double r[3][3], want[3][3];
        turn(c.degrees, c.axis, r);
        if (c.after)
            mul(r, start, want);
        else
            mul(start, r, want);
        for (int i = 0; i < 3; i++)
            for (int j = 0; j < 3; j++)
                EXPECT_NEAR(sim->outsideRotation[4 * j + i], want[i][j], 1e-5)
                    << "key " << c.key << " row " << i << " column " << j;
        EXPECT_FLOAT_EQ(sim->outsideRotation[15], 1.0f);
    }
}

// Checks only the opening, one stretch from the middle and the exact last line of the help printed
// on standard output.
TEST_F(SimCommands, HelpTextStartsAndEndsAsDocumented)
{
    testing::internal::CaptureStdout();
    command("help");
    std::string out = testing::internal::GetCapturedStdout();
    // rfind from position 0 can match only at 0, so this is a prefix test.
    EXPECT_EQ(out.rfind("\nSimulator tracking controls:\n    CTRL +mouse to move wand", 0), 0u);
    EXPECT_NE(out.find("     < and > to roll wand\n\n          arrow keys"), std::string::npos);
    const std::string tail = "    C  for VURE mode (for outline & blackout)\n";
    EXPECT_EQ(out.substr(out.size() - tail.size()), tail);
}

} // namespace
