/*
 * Unit tests of the simulator, mouse and controller readers, run against the runtime test double.
 * Each test sets entries of testdouble::devices as if keys, pointer or dials were held, calls a
 * reader once per simulated frame and checks the raw readings. In those readings raw[0] is the
 * head and raw[1] onward are the wands. The fixture fixes the order of setup: it resets the
 * runtime, sizes the room, counts the simulator sensors and only then initialises simulator
 * tracking, which needs that count.
 */
#include <cmath>
#include <gtest/gtest.h>

#include "runtime_double.h"
#include "tracking/simulator.h"
#include "tracking/tracker_data.h"

namespace {

using testdouble::devices;

class Simulator : public ::testing::Test {
  protected:
    // Each step here is done in this order. currentWand 0 makes raw[1] the wand that follows head
    // moves. Zeroing lastX/lastY makes the first pointer delta be measured from (0, 0).
    void SetUp() override
    {
        testdouble::reset_runtime();
        ZOZOConfig->ZOZOWidth = 40.0f; // a room large enough that no clamp interferes
        ZOZOConfig->ZOZOHeight = 40.0f;
        ZOZOConfig->OrigX = ZOZOConfig->OrigZ = 20.0f;
        ZOZONumSimulatorSensors(ZOZOptr);
        ZOZOSim.currentWand = 0;
        ZOZOSim.lastX = ZOZOSim.lastY = 0;
        ZOZOInitSimulatorTracking(ZOZOptr);
    }
    // Filled by read_once. It is sized for the largest sensor count, so a test can read any index
    // the simulator writes.
    ZOZO_SENSOR_ST raw[ZOZO_MAX_SENSORS];
    void read_once() { ZOZOGetSimulatorTracking(ZOZOptr, raw); }
};

TEST_F(Simulator, StartPoseHasWandsInFrontAndBelowTheHead)
{
    // Scale 2 doubles the start pose: head y 6 becomes 12, wand y 4.5 becomes 9 and wand z -3
    // becomes -6. SetUp has already initialised, so init runs again to apply the scale.
    ZOZOConfig->ZOZOScale = 2.0f;
    ZOZOInitSimulatorTracking(ZOZOptr);
    read_once();
    EXPECT_FLOAT_EQ(raw[0].y, 12.0f);
    for (int i = 1; i <= 2; i++) {
        EXPECT_FLOAT_EQ(raw[i].y, 9.0f);
        EXPECT_FLOAT_EQ(raw[i].z, -6.0f);
        // Every reading from one call carries the same timestamp.
        EXPECT_EQ(raw[i].timestamp.sec, raw[0].timestamp.sec);
    }
}

TEST_F(Simulator, LeftArrowStepsAlongTheHeadsLeft)
{
    // azim is the head's starting azimuth. dx/dz is one Left step in room axes: at azimuth 0 the
    // head's left is -x, at 90 it is +z. Shift+Left still steps sideways.
    struct Case {
        float azim;
        ZOZODevice modifier;
        float dx, dy, dz;
    } cases[] = {
        {0, ZOZO_NULLDEVICE, -0.2f, 0, 0},
        {90, ZOZO_NULLDEVICE, 0, 0, 0.2f},
        {0, ZOZO_LEFTSHIFTKEY, -0.2f, 0, 0},
    };
    for (const auto &c : cases) {
        // Re-run per case so that each case starts from the start pose.
        SetUp();
        ZOZOSim.head.azim = c.azim;
        ZOZOSim.wand[0].azim = c.azim;
        ZOZO_SENSOR_ST head = ZOZOSim.head, wand = ZOZOSim.wand[0];
        devices[ZOZO_LEFTARROWKEY] = 1;
        devices[c.modifier] = 1;
        read_once();
        EXPECT_NEAR(raw[0].x - head.x, c.dx, 1e-5) << c.azim;
        EXPECT_NEAR(raw[0].z - head.z, c.dz, 1e-5) << c.azim;
        EXPECT_NEAR(raw[1].x - wand.x, c.dx, 1e-5) << "wand follows";
        EXPECT_NEAR(raw[1].z - wand.z, c.dz, 1e-5) << "wand follows";
        // raw[2] is the wand that is not current and does not move. Its x offset from the head is
        // 0 at the start, so after the head steps by dx its offset becomes -dx.
        EXPECT_NEAR(raw[2].x - ZOZOSim.head.x, 0 - c.dx, 1e-5) << "other wands stay";
    }
}

// 90 readings at 4 degrees each make one full turn of 360 degrees. The head's azimuth comes back
// to 0 and the wand returns to its start. The wand sits 3 feet in front of the head, so on the way
// round it swings through x = -3 and x = +3.
TEST_F(Simulator, NinetyAltLeftReadingsTurnOnceAround)
{
    devices[ZOZO_LEFTALTKEY] = 1;
    devices[ZOZO_LEFTARROWKEY] = 1;
    ZOZO_SENSOR_ST wand0 = ZOZOSim.wand[0];
    float min_x = 0, max_x = 0;
    for (int i = 0; i < 90; i++) {
        read_once();
        min_x = std::fmin(min_x, raw[1].x);
        max_x = std::fmax(max_x, raw[1].x);
    }
    EXPECT_NEAR(raw[0].azim, 0.0f, 1e-3);
    EXPECT_NEAR(raw[1].x, wand0.x, 1e-3);
    EXPECT_NEAR(raw[1].z, wand0.z, 1e-3);
    EXPECT_NEAR(min_x, -3.0f, 0.05f) << "the wand swung round the head";
    EXPECT_NEAR(max_x, 3.0f, 0.05f);
}

// Alt+left turns the head left (azimuth up) and swings the wand with it, so
// that the wand keeps its place in front of the head: its offset from the
// head turns about y by the same angle (x' = cos a x + sin a z,
// z' = -sin a x + cos a z). Alt+right turns the other way. The wand starts
// off to one side so that a swing in the wrong sense shows at once.
TEST_F(Simulator, AltArrowsSwingTheWandTheWayTheHeadTurns)
{
    struct Case {
        ZOZODevice arrow;
        float step; // degrees per reading
    } cases[] = {{ZOZO_LEFTARROWKEY, 4.0f}, {ZOZO_RIGHTARROWKEY, -4.0f}};
    for (const Case &c : cases) {
        SetUp();
        ZOZOSim.wand[0].x = ZOZOSim.head.x + 0.7f;
        ZOZOSim.wand[0].z = ZOZOSim.head.z - 1.2f;
        const ZOZO_SENSOR_ST head0 = ZOZOSim.head, wand0 = ZOZOSim.wand[0];
        const double dx = wand0.x - head0.x, dz = wand0.z - head0.z;
        devices[ZOZO_LEFTALTKEY] = 1;
        devices[c.arrow] = 1;
        for (int n = 1; n <= 5; n++) {
            read_once();
            // The expected turn after n readings, in radians.
            const double a = n * c.step * 3.14159265358979323846 / 180.0;
            EXPECT_NEAR(raw[0].azim, n * c.step, 1e-3) << "head azimuth after " << n;
            EXPECT_NEAR(raw[1].azim, wand0.azim + n * c.step, 1e-3) << "wand azimuth";
            EXPECT_NEAR(raw[1].x - raw[0].x, std::cos(a) * dx + std::sin(a) * dz, 1e-4)
                << c.arrow << " after " << n;
            EXPECT_NEAR(raw[1].z - raw[0].z, -std::sin(a) * dx + std::cos(a) * dz, 1e-4)
                << c.arrow << " after " << n;
            EXPECT_FLOAT_EQ(raw[1].y, wand0.y) << "the swing keeps the height";
        }
        // Released before the next case's SetUp, so they do not carry over into it.
        devices[ZOZO_LEFTALTKEY] = 0;
        devices[c.arrow] = 0;
    }
}

TEST_F(Simulator, ClampsKeepHeadAndWandInTheRoom)
{
    // This uses the default room rather than the fixture's 40-foot one. The head is therefore
    // clamped to x and z of ±5 and to y of at least 0. Elevation 120 is clamped to 90. Azimuth 200
    // wraps to -160. For the wand, roll 190 wraps to -170, azimuth -540 wraps to ±180 and
    // elevation -95 is clamped to -90.
    testdouble::reset_runtime(); // 10 x 8 ft room, origin in the middle of the floor
    ZOZONumSimulatorSensors(ZOZOptr);
    ZOZOInitSimulatorTracking(ZOZOptr);
    ZOZOSim.head.x = 100, ZOZOSim.head.y = -3, ZOZOSim.head.z = -100;
    ZOZOSim.head.elev = 120, ZOZOSim.head.azim = 200, ZOZOSim.head.roll = 300;
    ZOZOSim.wand[0].roll = 190, ZOZOSim.wand[0].azim = -540, ZOZOSim.wand[0].elev = -95;
    read_once();
    EXPECT_FLOAT_EQ(raw[0].x, 5.0f);
    EXPECT_FLOAT_EQ(raw[0].y, 0.0f);
    EXPECT_FLOAT_EQ(raw[0].z, -5.0f);
    EXPECT_FLOAT_EQ(raw[0].elev, 90.0f);
    EXPECT_FLOAT_EQ(raw[0].azim, -160.0f);
    EXPECT_FLOAT_EQ(raw[0].roll, 300.0f) << "the head's roll is left alone";
    EXPECT_FLOAT_EQ(raw[1].roll, -170.0f);
    EXPECT_FLOAT_EQ(std::fabs(raw[1].azim), 180.0f);
    EXPECT_FLOAT_EQ(raw[1].elev, -90.0f);
}

TEST_F(Simulator, WandSelectionAndPointerMoves)
{
    // With two wands the valid indices are 0 and 1, so F3 is ignored and F2 selects wand 1, which
    // is raw[2].
    devices[ZOZO_F3KEY] = 1; // wand 2 does not exist with two wands
    read_once();
    EXPECT_EQ(ZOZOSim.currentWand, 0);
    devices[ZOZO_F3KEY] = 0;
    devices[ZOZO_F2KEY] = 1;
    read_once();
    EXPECT_EQ(ZOZOSim.currentWand, 1);
    devices[ZOZO_F2KEY] = 0;

    ZOZO_SENSOR_ST before = ZOZOSim.wand[1];
    devices[ZOZO_MOUSEX] = 10; // first delta is measured from (0, 0)
    devices[ZOZO_MOUSEY] = 5;
    devices[ZOZO_LEFTSHIFTKEY] = 1;
    // Shift with a pointer delta of (10, 5) moves the wand 0.02 feet per pixel: +0.2 in x and +0.1
    // in y.
    read_once();
    EXPECT_NEAR(raw[2].x - before.x, 0.2f, 1e-5) << "pointer right: the head's right";
    EXPECT_NEAR(raw[2].y - before.y, 0.1f, 1e-5);
    devices[ZOZO_LEFTSHIFTKEY] = 0;
    devices[ZOZO_RIGHTALTKEY] = 1;
    // The pointer goes from 10 to 20, a delta of 10 pixels. With Alt held that is 0.4 degrees per
    // pixel, and moving right turns the azimuth the negative way, giving -4. The y position is
    // unchanged, so elevation stays put.
    devices[ZOZO_MOUSEX] = 20;
    read_once();
    EXPECT_NEAR(raw[2].azim, -4.0f, 1e-4);
    devices[ZOZO_RIGHTALTKEY] = 0;
    devices[ZOZO_COMMAKEY] = 1;
    // Comma rolls the current wand by 5 degrees per reading.
    read_once();
    EXPECT_NEAR(raw[2].roll, 5.0f, 1e-5);
}

TEST_F(Simulator, NumberOfWandsIsBounded)
{
    struct Case {
        int configured, sensors;
        bool message;
    } cases[] = {{2, 3, false}, {31, 32, false}, {40, 32, true}, {-3, 1, false}};
    for (const auto &c : cases) {
        ZOZOConfig->SimulatorNumWands = c.configured;
        std::string err;
        {
            testdouble::StderrCapture cap;
            EXPECT_EQ(ZOZONumSimulatorSensors(ZOZOptr), c.sensors) << c.configured;
            err = cap.text();
        }
        EXPECT_EQ(err.empty(), !c.message) << err;
        ZOZOInitSimulatorTracking(ZOZOptr);
        // The reading runs at whatever count the case left, including the cap of 32.
        read_once(); // never writes past the 32 raw readings (ASan build)
    }
}

TEST_F(Simulator, MouseTrackerCorners)
{
    struct Case {
        int x, y;
        float hx, hy;
    } cases[] = {{1279, 1023, 0.75f * 40.0f, 40.0f}, {0, 0, -0.75f * 40.0f, 0.0f}};
    ZOZOInitMouseTracking(ZOZOptr);
    for (const auto &c : cases) {
        devices[ZOZO_MOUSEX] = c.x, devices[ZOZO_MOUSEY] = c.y;
        ZOZOGetMouseTracking(ZOZOptr, raw);
        EXPECT_NEAR(raw[0].x, c.hx, 1e-4);
        EXPECT_NEAR(raw[0].y, c.hy, 1e-4);
        EXPECT_EQ(raw[1].timestamp.usec, raw[0].timestamp.usec);
    }
}

TEST_F(Simulator, JoystickCentreAndEdges)
{
    // SerialTracking 0 picks the inline path of the simulator controller.
    ZOZOConfig->SerialTracking = 0;
    struct Case {
        bool held;
        int x, y;
        float v0, v1;
    } cases[] = {{true, 640, 512, 0, 0},
                 {true, 5000, -50, 1, -1},
                 {true, 0, 1024, -1, 1},
                 {false, 5000, 5000, 0, 0}};
    ZOZO_CONTROLLER_ST c{};
    for (const auto &k : cases) {
        devices[ZOZO_SPACEKEY] = k.held;
        devices[ZOZO_MOUSEX] = k.x, devices[ZOZO_MOUSEY] = k.y;
        ZOZOReadSimulatorController(ZOZOptr, &c);
        EXPECT_FLOAT_EQ(c.valuator[0], k.v0) << k.x;
        EXPECT_FLOAT_EQ(c.valuator[1], k.v1) << k.y;
    }
}

TEST_F(Simulator, CustomControllerScalesValuatorsAndSurvivesAnEmptyRange)
{
    ZOZOConfig->ControllerButtonsCount = 1;
    ZOZOConfig->ControllerButtons[0] = ZOZO_AKEY;
    ZOZOConfig->ControllerValuatorsCount = 2;
    ZOZOConfig->ControllerValuators[0] = ZOZO_DIAL0;
    ZOZOConfig->ControllerValuatorsMin[0] = 0;
    ZOZOConfig->ControllerValuatorsMax[0] = 200;
    ZOZOConfig->ControllerValuators[1] = ZOZO_DIAL1;
    // An empty range of 7 to 7 must still give a finite valuator rather than dividing by zero.
    ZOZOConfig->ControllerValuatorsMin[1] = ZOZOConfig->ControllerValuatorsMax[1] = 7;
    devices[ZOZO_AKEY] = 1;
    devices[ZOZO_DIAL0] = 150;
    devices[ZOZO_DIAL1] = 9;
    ZOZO_CONTROLLER_ST c{};
    ZOZOReadCustomController(ZOZOptr, &c);
    EXPECT_EQ(c.button[0], 1);
    // Dial 0 at 150 within [0, 200] maps to 2·150/200 - 1 = 0.5.
    EXPECT_FLOAT_EQ(c.valuator[0], 0.5f);
    EXPECT_TRUE(std::isfinite(c.valuator[1]));
    ZOZOReadPCController(ZOZOptr, &c);
    // The PC controller ignores the configured range and maps the dial about 127.5: (150 -
    // 127.5)/127.5 ≈ 0.176.
    EXPECT_FLOAT_EQ(c.valuator[0], (150 - 127.5f) / 127.5f);
}

} // namespace
