// Whole-program tracking tests: sim_probe on the real runtime in a window of
// its own (under Xvfb), driven through XTest keys and pointer motion, UDP
// simulator commands, and the tracker daemon stand-in. Every run has its own
// home and working directory.
#include <algorithm>
#include <cmath>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <iterator>
#include <sys/shm.h>
#include <sys/wait.h>
#include <unistd.h>

#include "probe_session.h"

using trackingtest::Picture;
using trackingtest::Pose;
using trackingtest::ProbeSession;

namespace {

enum Field { X, Y, Z, ELEV, AZIM, ROLL };

constexpr float kTolerance = 1e-3f;

// The simulated head starts 6 feet up at the room's origin; each wand 1.5
// feet below and 3 feet in front of it (feet: no units line is given).
const float kHeadStart[6] = {0, 6, 0, 0, 0, 0};
const float kWandStart[6] = {0, 4.5f, -3, 0, 0, 0};

bool near(const float *a, const float *b, int n = 6, float tol = kTolerance)
{
    for (int i = 0; i < n; i++)
        if (std::fabs(a[i] - b[i]) > tol)
            return false;
    return true;
}

std::string show(const float v[6])
{
    char text[128];
    snprintf(text, sizeof text, "(%.3f %.3f %.3f | elev %.2f azim %.2f roll %.2f)", v[0], v[1],
             v[2], v[3], v[4], v[5]);
    return text;
}

// Fields that the simulator clamps stop at the room's walls (a 10-foot
// room, x and z from -5 to 5, y from 0 to 10) and at +-90 degrees elevation;
// the azimuth wraps into [-180, 180].
bool at_bound(Field field, float v)
{
    auto is = [&](float bound) { return std::fabs(v - bound) < kTolerance; };
    switch (field) {
    case X:
    case Z: return is(-5) || is(5);
    case Y: return is(0) || is(10);
    case ELEV: return is(-90) || is(90);
    default: return false;
    }
}

float wrap180(float degrees)
{
    float d = std::fmod(degrees, 360.0f);
    if (d > 180.0f)
        d -= 360.0f;
    if (d < -180.0f)
        d += 360.0f;
    return d;
}

// Did `field` move from `before` to `after` by a whole number of `step`s (or
// up to its bound), all other fields unchanged?
::testing::AssertionResult whole_steps(const float before[6], const float after[6], Field field,
                                       float step)
{
    for (int i = 0; i < 6; i++)
        if (i != field && std::fabs(after[i] - before[i]) > kTolerance)
            return ::testing::AssertionFailure() << "field " << i << " changed";
    if (at_bound(field, after[field]))
        return ::testing::AssertionSuccess();
    float delta = after[field] - before[field];
    if (field == AZIM)
        delta = wrap180(delta);
    float k = delta / step;
    if (std::fabs(k - std::round(k)) > 0.01f || std::fabs(k) < 0.5f)
        return ::testing::AssertionFailure()
               << "moved by " << delta << ", not a whole number of " << step;
    return ::testing::AssertionSuccess();
}

// Puts head and wand back at their start with the P key.
void reset_with_p(ProbeSession &probe)
{
    probe.keyDown("p");
    bool home = probe.waitForPose(
        [](const Pose &p) { return near(p.head, kHeadStart) && near(p.wand, kWandStart); });
    probe.keyUp("p");
    probe.waitFrames(2);
    ASSERT_TRUE(home) << "P resets head and wand\n" << probe.transcript();
}

// ---------------------------------------------------------------------------
// Keys and pointer move the published head and wand.

struct TrackingMode {
    const char *name;
    std::vector<std::string> lines;
};

class SimulatorInput : public ::testing::TestWithParam<TrackingMode> {};

struct HeadKeyCase {
    const char *modifier; // xdotool key name, or empty
    const char *arrow;
    Field field;       // the head field that moves
    float step;        // per reading, signed
    bool wand_follows; // the current wand moves with the head
};

TEST_P(SimulatorInput, ArrowKeysMoveAndTurnTheHead)
{
    ProbeSession probe(GetParam().lines);
    ASSERT_TRUE(probe.started()) << probe.transcript();
    Pose start = probe.pose();
    EXPECT_TRUE(near(start.head, kHeadStart)) << show(start.head);
    EXPECT_TRUE(near(start.wand, kWandStart)) << show(start.wand);

    // The head looks along -z: its left is -x, its front -z.
    const HeadKeyCase cases[] = {
        {"", "Left", X, -0.2f, true},       {"", "Right", X, 0.2f, true},
        {"", "Up", Z, -0.2f, true},         {"", "Down", Z, 0.2f, true},
        {"shift", "Up", Y, 0.2f, true},     {"shift", "Down", Y, -0.2f, true},
        {"alt", "Up", ELEV, 4.0f, false},   {"alt", "Down", ELEV, -4.0f, false},
        {"alt", "Left", AZIM, 4.0f, false}, {"alt", "Right", AZIM, -4.0f, false},
    };
    for (const HeadKeyCase &c : cases) {
        SCOPED_TRACE(std::string(c.modifier) + "+" + c.arrow);
        Pose before = probe.pose();
        if (*c.modifier) {
            probe.keyDown(c.modifier);
            probe.waitFrames(2);
        }
        probe.keyDown(c.arrow);
        Pose moved;
        bool seen = probe.waitForPose(
            [&](const Pose &p) {
                return std::fabs(p.head[c.field] - before.head[c.field]) > 0.5f * std::fabs(c.step);
            },
            &moved);
        probe.keyUp(c.arrow);
        probe.waitFrames(3);
        if (*c.modifier)
            probe.keyUp(c.modifier);
        probe.waitFrames(2);
        ASSERT_TRUE(seen) << "the head never moved\n" << probe.transcript();
        // Direction: taken as soon as the motion shows, before any wrap.
        float first = moved.head[c.field] - before.head[c.field];
        EXPECT_GT(first * c.step, 0.0f) << "moved the wrong way: " << first;
        Pose after = probe.pose();
        EXPECT_TRUE(whole_steps(before.head, after.head, c.field, c.step))
            << "head went from " << show(before.head) << " to " << show(after.head);
        if (c.wand_follows) {
            // The wand moves with the head, unless it has reached a wall.
            float wand_delta = after.wand[c.field] - before.wand[c.field];
            float head_delta = after.head[c.field] - before.head[c.field];
            if (!at_bound(c.field, after.wand[c.field])) {
                EXPECT_NEAR(wand_delta, head_delta, kTolerance) << "wand " << show(after.wand);
            }
        } else if (c.field == AZIM) {
            // Turning swings the wand round the head: same turn, same distance.
            EXPECT_NEAR(wrap180(after.wand[AZIM] - after.head[AZIM]), 0.0f, kTolerance);
            float r0 = std::hypot(before.wand[X] - before.head[X], before.wand[Z] - before.head[Z]);
            float r1 = std::hypot(after.wand[X] - after.head[X], after.wand[Z] - after.head[Z]);
            EXPECT_NEAR(r1, r0, 1e-3f);
            EXPECT_NEAR(after.wand[Y], before.wand[Y], kTolerance);
        } else {
            EXPECT_TRUE(near(after.wand, before.wand))
                << "tilting leaves the wand: " << show(after.wand);
        }
        reset_with_p(probe);
    }
    EXPECT_EQ(probe.stopWithEscape(), 0) << probe.transcript();
}

struct PointerCase {
    const char *modifier;
    int dx, dy;   // X pointer motion in pixels (y down the screen)
    Field field;  // the wand field that moves
    float change; // expected total change
};

TEST_P(SimulatorInput, ModifiersAndPointerMoveTheWandAndHomeBringsItBack)
{
    ProbeSession probe(GetParam().lines);
    ASSERT_TRUE(probe.started()) << probe.transcript();
    probe.movePointerTo(200, 200);
    probe.waitFrames(3);

    // 0.02 feet and 0.4 degrees per pixel; the runtime's pointer y grows
    // upwards. With the head at rest, pointer right is +x and pointer up is
    // forward (-z) for Ctrl, up (+y) for Shift.
    const PointerCase cases[] = {
        {"ctrl", 40, 0, X, 0.8f},    {"ctrl", 0, 40, Z, 0.8f},    {"shift", 0, -40, Y, 0.8f},
        {"shift", -30, 0, X, -0.6f}, {"alt", 20, 0, AZIM, -8.0f}, {"alt", 0, -20, ELEV, 8.0f},
    };
    for (const PointerCase &c : cases) {
        SCOPED_TRACE(std::string(c.modifier) + " " + std::to_string(c.dx) + "," +
                     std::to_string(c.dy));
        Pose before = probe.pose();
        probe.keyDown(c.modifier);
        probe.waitFrames(3);
        probe.movePointerBy(c.dx, c.dy);
        Pose after;
        bool moved = probe.waitForPose(
            [&](const Pose &p) {
                return std::fabs(p.wand[c.field] - before.wand[c.field] - c.change) < 0.01f;
            },
            &after);
        probe.waitFrames(3);
        probe.keyUp(c.modifier);
        probe.waitFrames(2);
        after = probe.pose();
        EXPECT_TRUE(moved) << "wand went from " << show(before.wand) << " to " << show(after.wand);
        float expected[6];
        for (int i = 0; i < 6; i++)
            expected[i] = before.wand[i] + (i == c.field ? c.change : 0.0f);
        EXPECT_TRUE(near(after.wand, expected, 6, 0.01f))
            << "wand " << show(after.wand) << " expected " << show(expected);
        EXPECT_TRUE(near(after.head, before.head)) << "the pointer never moves the head";
    }

    // Motion without a modifier moves nothing.
    Pose before = probe.pose();
    probe.movePointerBy(50, 50);
    probe.waitFrames(4);
    Pose after = probe.pose();
    EXPECT_TRUE(near(after.wand, before.wand)) << show(after.wand);

    // Home puts the wand back in front of the head, which stays where it is.
    probe.keyDown("Left");
    probe.waitForPose([](const Pose &p) { return p.head[X] < -0.1f; });
    probe.keyUp("Left");
    probe.waitFrames(3);
    Pose moved_head = probe.pose();
    probe.keyDown("Home");
    Pose home;
    bool reset = probe.waitForPose(
        [&](const Pose &p) {
            const float expected[6] = {p.head[X], p.head[Y] - 1.5f, p.head[Z] - 3.0f,
                                       0,         p.head[AZIM],     0};
            return near(p.wand, expected);
        },
        &home);
    probe.keyUp("Home");
    EXPECT_TRUE(reset) << "wand " << show(home.wand) << " head " << show(home.head);
    EXPECT_TRUE(near(home.head, moved_head.head)) << "Home leaves the head alone";
    EXPECT_EQ(probe.stopWithEscape(), 0) << probe.transcript();
}

INSTANTIATE_TEST_SUITE_P(TrackingRuns, SimulatorInput,
                         ::testing::Values(TrackingMode{"InlineInTheFrameLoop", {}},
                                           TrackingMode{"InTheTrackerThread",
                                                        {"serialtracking n"}}),
                         [](const ::testing::TestParamInfo<TrackingMode> &info) {
                             return std::string(info.param.name);
                         });

// ---------------------------------------------------------------------------
// The simulator view: help key, view modes by key and by UDP command, and
// what the outside view shows.

const char kHelpText[] = "\nSimulator tracking controls:\n"
                         "    CTRL +mouse to move wand left,right,forward,backward\n"
                         "    SHIFT+mouse to move wand left,right,up,down\n"
                         "    ALT  +mouse to rotate wand\n"
                         "     < and > to roll wand\n\n"
                         "          arrow keys to move left/right/forward/backward\n"
                         "    SHIFT+arrow keys to move left/right/up/down\n"
                         "    ALT  +arrow keys to rotate or tilt head\n\n"
                         "    HOME to reset wand in front of you\n"
                         "    P key to reset head and wand\n"
                         "\nSimulator wand controls:\n"
                         "    mouse buttons control wand buttons\n"
                         "    SPACE+mouse to control joystick\n"
                         "\nSimulator display controls:\n"
                         "    0  for wall view\n"
                         "    1  for perspective view\n"
                         "    2  for outside view\n"
                         "    W to toggle wand display\n"
                         "    U to toggle user (head) display\n"
                         "    INSERT to toggle VURE outline\n"
                         "    DEL to toggle blackout of right, back, and ceiling walls\n"
                         "    keypad arrows (2/4/6/8) to rotate outside view\n"
                         "    keypad +/- to zoom outside view\n"
                         "    keypad 5 to reset outside view\n\n"
                         "    D  for Desk mode (for outline & blackout)\n"
                         "    C  for VURE mode (for outline & blackout)\n";

size_t count_of(const std::string &text, const std::string &part)
{
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        n++;
    return n;
}

TEST(SimulatorView, HelpKeyPrintsTheHelpTextOncePerPress)
{
    ProbeSession probe({});
    ASSERT_TRUE(probe.started()) << probe.transcript();
    probe.keyDown("h");
    probe.waitFrames(4); // held over several frames: still one copy
    probe.keyUp("h");
    ASSERT_TRUE(probe.waitForText("    C  for VURE mode (for outline & blackout)\n"))
        << probe.transcript();
    probe.waitFrames(2);
    EXPECT_EQ(count_of(probe.out(), kHelpText), 1u) << probe.transcript();
    probe.tap("h");
    probe.waitFrames(2);
    EXPECT_EQ(count_of(probe.out(), kHelpText), 2u) << probe.transcript();
    EXPECT_EQ(probe.stopWithEscape(), 0) << probe.transcript();
}

// Where the outside view (mode 2) puts a room point, in window pixels, for
// the default simulator view (10 x 7.5 feet seen from 2 feet), camera
// rotation R (column-major 3x3 of the view's rotation) and distance d: the
// room is lowered by 5 feet, turned by R and pushed d feet along z.
struct OutsideView {
    float rotation[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    float distance = -10.0f;
};

bool project(const OutsideView &view, const Picture &pic, const float p[3], float *px, float *py)
{
    const float *r = view.rotation;
    float q[3] = {p[0], p[1] - 5.0f, p[2]};
    float e[3];
    for (int i = 0; i < 3; i++)
        e[i] = r[i] * q[0] + r[3 + i] * q[1] + r[6 + i] * q[2];
    e[2] += view.distance;
    if (e[2] > -0.1f)
        return false;
    const float view_distance = 2.0f, half_width = 5.0f, half_height = 3.75f;
    float nx = e[0] * view_distance / -e[2] / half_width;
    float ny = e[1] * view_distance / -e[2] / half_height;
    *px = (nx + 1.0f) * 0.5f * pic.width;
    *py = (1.0f - ny) * 0.5f * pic.height;
    return true;
}

using ColourTest = std::function<bool(const uint8_t *)>;
const ColourTest kRed = [](const uint8_t *c) { return c[0] > 60 && c[1] < 40 && c[2] < 40; };
const ColourTest kWhite = [](const uint8_t *c) { return c[0] > 200 && c[1] > 200 && c[2] > 200; };

// Pixels of a colour within `radius` pixels of (cx, cy).
int pixels_near(const Picture &pic, float cx, float cy, int radius, const ColourTest &is)
{
    int n = 0;
    for (int y = static_cast<int>(cy) - radius; y <= static_cast<int>(cy) + radius; y++)
        for (int x = static_cast<int>(cx) - radius; x <= static_cast<int>(cx) + radius; x++)
            if (x >= 0 && y >= 0 && x < pic.width && y < pic.height && is(pic.at(x, y)))
                n++;
    return n;
}

// The eye sits half the interocular distance off the view's centre line,
// which moves everything sideways by up to a few pixels.
int slack(const Picture &pic) { return 4 + pic.width / 60; }

Picture settled_screenshot(ProbeSession &probe)
{
    probe.waitFrames(3);
    return probe.screenshot();
}

TEST(SimulatorView, UdpAndKeysSwitchTheViewAndTheOutsideViewShowsHeadWandAndOutline)
{
    int port = trackingtest::freeUdpPort();
    ASSERT_GT(port, 0);
    ProbeSession probe({"simulatorcommandport " + std::to_string(port)});
    ASSERT_TRUE(probe.started()) << probe.transcript();
    ASSERT_EQ(probe.pose().mode, 1) << "the user's own view first";

    const float head[3] = {kHeadStart[0], kHeadStart[1], kHeadStart[2]};
    const float wand[3] = {kWandStart[0], kWandStart[1], kWandStart[2]};
    OutsideView front;
    Picture own = settled_screenshot(probe);
    ASSERT_GT(own.width, 0);
    float hx, hy;
    ASSERT_TRUE(project(front, own, head, &hx, &hy));
    EXPECT_EQ(pixels_near(own, hx, hy, slack(own), kRed), 0)
        << "no head drawn in the user's own view";

    // A datagram with the keyword in capitals switches to the outside view.
    ASSERT_TRUE(trackingtest::sendDatagram(port, "MODE 2"));
    ASSERT_TRUE(probe.waitForPose([](const Pose &p) { return p.mode == 2; })) << probe.transcript();
    Picture outside = settled_screenshot(probe);
    ASSERT_TRUE(project(front, outside, head, &hx, &hy));
    EXPECT_GE(pixels_near(outside, hx, hy, slack(outside), kRed), 20) << "the head, a red ball";
    float wx, wy;
    ASSERT_TRUE(project(front, outside, wand, &wx, &wy));
    EXPECT_GE(pixels_near(outside, wx, wy, slack(outside), kRed), 1) << "the wand, end on";

    // The outline: every edge of the room box passes its midpoint.
    const float x0 = -5, x1 = 5, y0 = 0, y1 = 10, z0 = -5, z1 = 5;
    const float edges[][2][3] = {
        {{x0, y0, z0}, {x1, y0, z0}}, {{x1, y0, z0}, {x1, y1, z0}}, {{x1, y1, z0}, {x0, y1, z0}},
        {{x0, y1, z0}, {x0, y0, z0}}, {{x0, y0, z1}, {x1, y0, z1}}, {{x1, y0, z1}, {x1, y1, z1}},
        {{x1, y1, z1}, {x0, y1, z1}}, {{x0, y1, z1}, {x0, y0, z1}}, {{x0, y0, z0}, {x0, y0, z1}},
        {{x1, y1, z0}, {x1, y1, z1}}, {{x0, y1, z0}, {x0, y1, z1}}, {{x1, y0, z0}, {x1, y0, z1}},
    };
    for (const auto &edge : edges) {
        float mid[3] = {(edge[0][0] + edge[1][0]) / 2, (edge[0][1] + edge[1][1]) / 2,
                        (edge[0][2] + edge[1][2]) / 2};
        float mx, my;
        ASSERT_TRUE(project(front, outside, mid, &mx, &my));
        EXPECT_GE(pixels_near(outside, mx, my, slack(outside), kWhite), 1)
            << "outline edge through (" << mid[0] << ", " << mid[1] << ", " << mid[2] << ")";
    }

    // Seen from the side (turned 90 degrees about y) and from closer, the wand
    // shows its length.
    ASSERT_TRUE(trackingtest::sendDatagram(port, "matrix m 0 0 -1 0  0 1 0 0  1 0 0 0  0 0 0 1"));
    ASSERT_TRUE(trackingtest::sendDatagram(port, "outsidedist -6"));
    OutsideView side;
    const float turned[9] = {0, 0, -1, 0, 1, 0, 1, 0, 0};
    std::copy(turned, turned + 9, side.rotation);
    side.distance = -6.0f;
    Picture beside = settled_screenshot(probe);
    ASSERT_TRUE(project(side, beside, wand, &wx, &wy));
    EXPECT_GE(pixels_near(beside, wx, wy, slack(beside), kRed), 10) << "the wand from the side";
    ASSERT_TRUE(project(side, beside, head, &hx, &hy));
    EXPECT_GE(pixels_near(beside, hx, hy, slack(beside), kRed), 20) << "the head from the side";

    // The view keys of the simulator window: 0, 1 and 2 pick the mode.
    for (int mode : {0, 1, 2}) {
        probe.tap(std::to_string(mode));
        EXPECT_TRUE(probe.waitForPose([&](const Pose &p) { return p.mode == mode; }))
            << "key " << mode << "\n"
            << probe.transcript();
    }
    EXPECT_EQ(probe.stopWithEscape(), 0) << probe.transcript();
}

// ---------------------------------------------------------------------------
// A configured daemon tracker fed by the tracker daemon stand-in.

class DaemonFeed : public ::testing::Test {
  protected:
    void SetUp() override
    {
        tool_ = getenv("TRACKERD");
        if (!tool_)
            GTEST_SKIP() << "TRACKERD not set";
        key_ = 0x7c000000 + (getpid() & 0xffff) * 4;
        // Head walking along x, turning as it goes; the wand held still;
        // button 0 blinking and valuator 0 rising.
        std::ofstream rec(dir_.file("recording"));
        rec << "# head x y z azim elev roll, wand the same, 3 buttons, 2 valuators\n";
        for (int i = 0; i < kFrames; i++)
            rec << i * kStepFeet << " 5 0 " << i << " 0 0   0.5 4 -3 0 0 0   " << i % 2 << " 0 1   "
                << i / float(kFrames) << " -0.5\n";
        rec.close();
        daemon_ = fork();
        if (daemon_ == 0) {
            int err = open(dir_.file("trackerd.err").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            if (err >= 0)
                dup2(err, 2);
            std::string k = std::to_string(key_), c = std::to_string(key_ + 1);
            execl(tool_, tool_, "-k", k.c_str(), "-c", c.c_str(), "-n", "2", "-b", "3", "-v", "2",
                  "-r", "20", "-1", "-w", "-f", dir_.file("recording").c_str(),
                  static_cast<char *>(nullptr));
            _exit(127);
        }
        for (int i = 0; i < 3000 && shmget(key_ + 1, 0, 0) < 0; i++)
            usleep(10000);
        ASSERT_GE(shmget(key_ + 1, 0, 0), 0) << "trackerd made its segments";
    }
    void TearDown() override
    {
        if (daemon_ > 0) {
            kill(daemon_, SIGTERM);
            waitpid(daemon_, nullptr, 0);
            EXPECT_LT(shmget(key_, 0, 0), 0) << "trackerd removed its segments";
        }
    }
    std::string daemonErr() const
    {
        std::ifstream in(dir_.file("trackerd.err"));
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    std::vector<std::string> lines() const
    {
        return {"trackertype daemon", "controller daemon",
                "trackerdaemonkey " + std::to_string(key_),
                "controllerdaemonkey " + std::to_string(key_ + 1), "serialtracking n"};
    }

    static constexpr int kFrames = 60;
    static constexpr float kStepFeet = 0.05f;
    const char *tool_ = nullptr;
    zozotest::TempDir dir_;
    int key_ = 0;
    pid_t daemon_ = -1;
};

// The pid the tracker's pid file names (0 when there is none).
int pid_in_file()
{
    std::ifstream in("/tmp/zozotracker_pid");
    int pid = 0;
    in >> pid;
    return pid;
}

TEST_F(DaemonFeed, SensorsFollowTheRecordingAndSigusr2ResetsTheDaemon)
{
    ProbeSession probe(lines());
    ASSERT_TRUE(probe.started()) << probe.transcript();
    // The first reading writes the pid file. Every runtime on the machine
    // removes that one fixed path when it exits, so look at once.
    bool pid_written =
        probe.waitForPose([&](const Pose &) { return pid_in_file() == probe.pid(); });
    EXPECT_TRUE(pid_written) << "pid file holds " << pid_in_file() << "\n" << probe.transcript();
    kill(daemon_, SIGUSR1); // the runtime reads the segments: let the recording play

    // Follow the head along the recording to its last frame: every pose is a
    // recorded frame (feet in, feet out), and frames never go backwards.
    std::vector<int> seen;
    bool mismatch = false;
    const float last_x = (kFrames - 1) * kStepFeet;
    Pose last;
    bool reached = probe.waitForPose(
        [&](const Pose &p) {
            int frame = static_cast<int>(std::lround(p.head[X] / kStepFeet));
            const float head[6] = {frame * kStepFeet, 5, 0, 0, float(frame), 0};
            const float wand[6] = {0.5f, 4, -3, 0, 0, 0};
            if (!near(p.head, head) || !near(p.wand, wand))
                mismatch = true;
            if (seen.empty() || seen.back() != frame)
                seen.push_back(frame);
            return std::fabs(p.head[X] - last_x) < kTolerance;
        },
        &last);
    ASSERT_TRUE(reached) << "head " << show(last.head) << "\n" << probe.transcript();
    EXPECT_FALSE(mismatch) << "a pose that is no recorded frame";
    EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end())) << "frames went backwards";
    EXPECT_GE(seen.size(), 3u) << "the head followed the recording, not just its end";
    probe.waitFrames(2);
    last = probe.pose();
    EXPECT_EQ(last.buttons[0], (kFrames - 1) % 2);
    EXPECT_EQ(last.buttons[1], 0);
    EXPECT_EQ(last.buttons[2], 1);
    EXPECT_NEAR(last.valuators[0], (kFrames - 1) / float(kFrames), 1e-4f);
    EXPECT_NEAR(last.valuators[1], -0.5f, 1e-6f);

    // SIGUSR2 to the program posts the reset command; the daemon takes it and
    // plays its recording from the start again.
    kill(probe.pid(), SIGUSR2);
    EXPECT_TRUE(probe.waitForText("VURE tracking: Resetting tracker\n", true))
        << probe.transcript();
    bool restarted =
        probe.waitForPose([&](const Pose &p) { return p.head[X] < last_x - 10 * kStepFeet; });
    EXPECT_TRUE(restarted) << "the recording restarted\n" << daemonErr();
    EXPECT_NE(daemonErr().find("trackerd: reset"), std::string::npos) << daemonErr();

    EXPECT_EQ(probe.stopWithEscape(), 0) << probe.transcript();
    EXPECT_NE(pid_in_file(), probe.pid()) << "the pid file goes with the program";
}

} // namespace
