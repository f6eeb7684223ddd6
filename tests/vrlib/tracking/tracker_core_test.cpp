/*
 * Tests of the core tracking layer. The SensorTransform tests check how one reading passes through
 * a room matrix and a sensor-offset matrix. The process tests configure a tracker and controller
 * type, call ZOZOTrackerInit and then drive ZOZOUpdateSensors, which publishes readings into
 * ZOZOSensor1/2, ZOZOptr->sensor and ZOZOController. They also cover the calibration hook, the
 * SIGUSR2 reset path, the pid file, the lock kept after ZOZOTrackerQuit, and SIGHUP under serial
 * tracking.
 */
#include <cmath>
#include <gtest/gtest.h>
#include <sys/wait.h>

#include "runtime_double.h"
#include "tracking/tracker_data.h"

namespace {

// Builds a reading with no reference frame and zeroed timestamps.
ZOZO_SENSOR_ST reading(float x, float y, float z, float azim, float elev, float roll)
{
    ZOZO_SENSOR_ST s{};
    s.x = x, s.y = y, s.z = z, s.azim = azim, s.elev = elev, s.roll = roll;
    s.frame = ZOZO_NULL;
    return s;
}

// Translation lives in elements 12 to 14, which is why head[14] below is the z offset.
float identity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};

TEST(SensorTransform, IdentityPassesReadingsThrough)
{
    // The poses include elevations of ±89 and azimuths near ±180. Angles are checked more loosely
    // than positions.
    const float poses[][6] = {{1, 2, 3, 0, 0, 0},
                              {-4, 5, 0.5f, 90, 10, -20},
                              {0, 0, 0, -170, 89, 170},
                              {2, 2, 2, 45, -89, 0}};
    for (const auto &p : poses) {
        ZOZO_SENSOR_ST s = reading(p[0], p[1], p[2], p[3], p[4], p[5]);
        ZOZOTransformSensor(&s, identity, identity);
        EXPECT_NEAR(s.x, p[0], 1e-5);
        EXPECT_NEAR(s.y, p[1], 1e-5);
        EXPECT_NEAR(s.z, p[2], 1e-5);
        EXPECT_NEAR(s.azim, p[3], 2e-2);
        EXPECT_NEAR(s.elev, p[4], 2e-3);
        EXPECT_NEAR(s.roll, p[5], 2e-2);
    }
}

TEST(SensorTransform, HeadOffsetFollowsTheSensorsOwnAxes)
{
    float head[16];
    memcpy(head, identity, sizeof(head));
    head[14] = -1.0f; // offset (0, 0, -1)
    struct Case {
        float azim, dx, dz;
    } cases[] = {{0, 0, -1}, {90, -1, 0}, {180, 0, 1}, {-90, 1, 0}};
    for (const auto &c : cases) {
        ZOZO_SENSOR_ST s = reading(0, 0, 0, c.azim, 0, 0);
        ZOZOTransformSensor(&s, identity, head);
        EXPECT_NEAR(s.x, c.dx, 1e-5) << c.azim;
        EXPECT_NEAR(s.z, c.dz, 1e-5) << c.azim;
    }
}

TEST(SensorTransform, RoomTransformMovesAndTurns)
{
    // Room rotated 90 degrees about y and shifted by (10, 0, 0).
    ZOZO_OFFSET_ST offset{10, 0, 0};
    ZOZO_ROTATIONMATRIX_ST rot{{{0, 0, -1}, {0, 1, 0}, {1, 0, 0}}};
    float room[16];
    ZOZOComputeTransform(&offset, &rot, room);
    ZOZO_SENSOR_ST s = reading(1, 0, 0, 0, 0, 0);
    ZOZOTransformSensor(&s, room, identity);
    EXPECT_NEAR(s.x, 10, 1e-5); // p·E + d: (1,0,0) -> (0,0,-1) + (10,0,0)
    EXPECT_NEAR(s.z, -1, 1e-5);
    // Only the size of the turn is checked, not its sign.
    EXPECT_NEAR(std::fabs(s.azim), 90, 1e-3);
}

// Each case runs in a process of its own (see CMakeLists.txt): the inline
// back end is started once per process.
class TrackerCoreProcess : public ::testing::Test {
  protected:
    void SetUp() override { testdouble::reset_runtime(); }

    // Whether the types are null or unsupported, init still falls back to two default sensors: the
    // head and one wand. DefaultTrackerOrientation[0] is the elevation and [1] the azimuth. Sensor
    // updates run twice, and the exact stderr match shows that each error is printed only once.
    static void expect_default_pair(ZOZOID tracker, ZOZOID controller, const char *message)
    {
        ZOZOConfig->TrackerType = tracker;
        ZOZOConfig->ControllerType = controller;
        ZOZOConfig->DefaultTrackerPosition[1] = 5.0f;
        ZOZOConfig->DefaultTrackerOrientation[0] = 10.0f; // elevation first
        ZOZOConfig->DefaultTrackerOrientation[1] = 20.0f;
        std::string err;
        {
            testdouble::StderrCapture cap;
            ZOZOTrackerInit(ZOZOptr);
            ZOZOUpdateSensors();
            ZOZOUpdateSensors();
            err = cap.text();
        }
        EXPECT_EQ(err, message);
        EXPECT_EQ(ZOZOptr->num_sensors, 2u);
        EXPECT_FLOAT_EQ(ZOZOSensor2->y, 5.0f);
        EXPECT_FLOAT_EQ(ZOZOSensor2->elev, 10.0f);
        EXPECT_FLOAT_EQ(ZOZOSensor2->azim, 20.0f);
        EXPECT_EQ(ZOZOSensor1->frame, ZOZO_TRACKER_FRAME);
        EXPECT_EQ(ZOZOController->num_buttons, 0u);
    }
};

TEST_F(TrackerCoreProcess, TwoDefaultSensorsForTypeZero)
{
    expect_default_pair(ZOZO_NULL, ZOZO_NULL, "");
}

TEST_F(TrackerCoreProcess, UnsupportedTypesReportOnce)
{
    expect_default_pair(ZOZO_BIRDS_TRACKER, ZOZO_PC_CONTROLLER,
                        "VURE ERROR (ZOZOGetTrackerClass): Unsupported tracker type (67)\n"
                        "VURE ERROR (ZOZOGetControllerClass): Unsupported controller type (60)\n");
}

TEST_F(TrackerCoreProcess, InactiveSensorsKeepTheirDefaultsAndReadingsAreScaled)
{
    ZOZOConfig->TrackerType = ZOZO_SIMULATOR_TRACKER;
    ZOZOConfig->ControllerType = ZOZO_SIMULATOR_CONTROLLER;
    // With inches as the unit, the simulator's 6-foot head is published as 72. The three sensors
    // are the head and two wands, and the simulator controller has 3 buttons and 2 valuators.
    ZOZOConfig->Units = ZOZO_INCHES; // the room's size is then given in inches too
    ZOZOConfig->ZOZOWidth = 120.0f, ZOZOConfig->ZOZOHeight = 96.0f;
    ZOZOConfig->OrigX = ZOZOConfig->OrigZ = 60.0f;
    // Wand 2 is switched off, so it keeps the default position x of -7.
    ZOZOConfig->SensorActive[2] = 0;
    ZOZOConfig->DefaultTrackerPosition[0] = -7.0f;
    ZOZOTrackerInit(ZOZOptr);
    ASSERT_EQ(ZOZOptr->num_sensors, 3u);
    EXPECT_EQ(ZOZOController->num_buttons, 3u);
    EXPECT_EQ(ZOZOController->num_valuators, 2u);
    testdouble::devices[ZOZO_LEFTMOUSE] = 1;
    ZOZOUpdateSensors();
    EXPECT_FLOAT_EQ(ZOZOSensor1->y, 72.0f) << "6 ft head, published in inches";
    EXPECT_FLOAT_EQ(ZOZOptr->sensor[2]->x, -7.0f) << "inactive wand 2 never updated";
    EXPECT_EQ(ZOZOController->button[0], 1);
}

TEST_F(TrackerCoreProcess, CalibrationSeesRawReadingsWithTheirIndex)
{
    ZOZOConfig->TrackerType = ZOZO_SIMULATOR_TRACKER;
    ZOZOTrackerInit(ZOZOptr);
    static int calls[ZOZO_MAX_SENSORS];
    memset(calls, 0, sizeof(calls));
    // The hook is called once per sensor per update, with its index. Index 3 is never called
    // because only three sensors exist. Adding 1 in the back end's feet lifts the head from 6 to
    // 7.
    ZOZOSetCalibrationFunc([](ZOZO_SENSOR_ST *s, int i) {
        calls[i]++;
        s->y += 1.0f; // in the back end's own units
    });
    ZOZOUpdateSensors();
    EXPECT_EQ(calls[0], 1);
    EXPECT_EQ(calls[2], 1);
    EXPECT_EQ(calls[3], 0);
    EXPECT_FLOAT_EQ(ZOZOSensor1->y, 7.0f);
    ZOZOSetCalibrationFunc(nullptr);
}

TEST_F(TrackerCoreProcess, SimulatorResetSignalHasNoResetEntry)
{
    ZOZOConfig->TrackerType = ZOZO_SIMULATOR_TRACKER;
    ZOZOTrackerInit(ZOZOptr);
    // Removed first so that its absence afterwards shows that this run never wrote it.
    unlink("/tmp/zozotracker_pid");
    std::string err;
    {
        testdouble::StderrCapture cap;
        ZOZOUpdateSensors();
        // The message appears only on the update after the signal, which is where the request is
        // handled.
        raise(SIGUSR2);
        ZOZOUpdateSensors();
        err = cap.text();
    }
    EXPECT_EQ(err, "VURE tracking: No reset function available\n");
    EXPECT_NE(access("/tmp/zozotracker_pid", F_OK), 0) << "no pid file without a reset entry";
}

// The tracker's quit used to free the lock while the frame loop still took
// it at every frame end.
TEST_F(TrackerCoreProcess, TrackerQuitLeavesTheLockToTheFrameLoop)
{
    ZOZOConfig->TrackerType = ZOZO_SIMULATOR_TRACKER;
    ZOZOConfig->ControllerType = ZOZO_SIMULATOR_CONTROLLER;
    ZOZOTrackerInit(ZOZOptr);
    ZOZOUpdateSensors();
    // The lock id is recorded so the test can check that quitting leaves the same lock in place.
    int lock = ZOZOptr->trackerData->lock;
    ASSERT_NE(lock, 0);
    std::string err;
    {
        testdouble::StderrCapture cap;
        ZOZOTrackerQuit(); // inline: stops the back end, the display thread carries on
        ZOZOUpdateSensors();
        err = cap.text();
    }
    EXPECT_NE(err.find("VURE tracker exiting"), std::string::npos) << err;
    EXPECT_EQ(ZOZOptr->trackerData->lock, lock) << "the lock outlives the back end";
    testdouble::devices[ZOZO_LEFTMOUSE] = 1;
    // The left mouse button is held but the button stays 0, which shows that no reading reached
    // the controller after quit.
    ZOZOUpdateSensors(); // no readings any more, and no freed lock taken
    EXPECT_EQ(ZOZOController->button[0], 0);
    EXPECT_FLOAT_EQ(ZOZOSensor1->y, 6.0f) << "the last reading stays published";
}

// Serial tracking has no tracker thread to stop: SIGHUP keeps its default
// action there and ends the program (it once only stopped the readings).
// SIGUSR2 still asks for a reset.
TEST_F(TrackerCoreProcess, SerialTrackingLeavesSighupToEndTheProgram)
{
    ZOZOConfig->TrackerType = ZOZO_SIMULATOR_TRACKER;
    ZOZOTrackerInit(ZOZOptr);
    ZOZOUpdateSensors();
    struct sigaction hup {
    }, usr2{};
    ASSERT_EQ(sigaction(SIGHUP, nullptr, &hup), 0);
    ASSERT_EQ(sigaction(SIGUSR2, nullptr, &usr2), 0);
    EXPECT_EQ(hup.sa_handler, SIG_DFL);
    EXPECT_NE(usr2.sa_handler, SIG_DFL);
    // Flushed before fork so that buffered output is not written twice, once by each process.
    fflush(nullptr);
    pid_t child = fork();
    if (child == 0) {
        // If SIGHUP did not end the child, it would fall through to _exit(0) and the WIFSIGNALED
        // check would fail.
        raise(SIGHUP);
        ZOZOUpdateSensors();
        _exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGHUP) << "status " << status;
}

} // namespace
