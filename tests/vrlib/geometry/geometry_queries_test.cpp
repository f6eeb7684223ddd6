/*
 * Checks the tracker's geometry queries against a test runtime that each fixture test resets. The
 * queries covered are direction vectors built from a sensor's azimuth, elevation and roll, and the
 * angles recovered from those vectors; eye positions beside the head; navigated queries that pass
 * through the navigation matrix; unit factors; and normalisation. The frame-consistency tests
 * share two pieces of state, testdouble::after_lock and frames_ended. Each test sets them before
 * its query and clears the hook afterwards. The hook rewrites the shared head or controller every
 * time the tracker's lock is taken, so a query that reads across two lock holds shows a mixed
 * result.
 */
#include <cmath>
#include <gtest/gtest.h>

#include "runtime_double.h"
#include "tracking/tracker_data.h"

namespace {

// Only the angles are set and the frame is the tracker frame; position stays zero, so the
// direction queries depend on orientation alone.
ZOZO_SENSOR_ST pose(float azim, float elev, float roll)
{
    ZOZO_SENSOR_ST s{};
    s.azim = azim, s.elev = elev, s.roll = roll;
    s.frame = ZOZO_TRACKER_FRAME;
    return s;
}

// Each component must be within 1e-5; `what` labels the failing case.
void expect_vec(const float *got, float x, float y, float z, const char *what)
{
    EXPECT_NEAR(got[0], x, 1e-5) << what;
    EXPECT_NEAR(got[1], y, 1e-5) << what;
    EXPECT_NEAR(got[2], z, 1e-5) << what;
}

// The 0.1 given to reset_runtime is the distance the eye test expects each eye to sit from the
// head. ZOZOTrackerInit runs after that reset so it sees the fresh records.
class Queries : public ::testing::Test {
  protected:
    void SetUp() override
    {
        testdouble::reset_runtime(0.1f);
        ZOZOTrackerInit(ZOZOptr);
    }
};

// The table fixes the convention. At rest, front is -z, up is +y and right is +x. Azimuth 90 turns
// front to -x, elevation 90 tips it to +y, and roll 90 turns right to +y.
TEST(DirectionVectors, AxesAtRestAndTurnedLeft)
{
    struct Case {
        ZOZO_SENSOR_ST s;
        void (*fn)(float *, ZOZO_SENSOR_ST *);
        float x, y, z;
        const char *what;
    } cases[] = {
        {pose(0, 0, 0), ZOZOGetFrontVector, 0, 0, -1, "front at rest"},
        {pose(0, 0, 0), ZOZOGetBackVector, 0, 0, 1, "back at rest"},
        {pose(0, 0, 0), ZOZOGetLeftVector, -1, 0, 0, "left at rest"},
        {pose(0, 0, 0), ZOZOGetRightVector, 1, 0, 0, "right at rest"},
        {pose(0, 0, 0), ZOZOGetUpVector, 0, 1, 0, "up at rest"},
        {pose(0, 0, 0), ZOZOGetDownVector, 0, -1, 0, "down at rest"},
        {pose(90, 0, 0), ZOZOGetFrontVector, -1, 0, 0, "front turned left"},
        {pose(0, 90, 0), ZOZOGetFrontVector, 0, 1, 0, "front looking up"},
        {pose(0, 0, 90), ZOZOGetRightVector, 0, 1, 0, "right rolled"},
    };
    // The loop variable is not const because each function takes a non-const sensor pointer.
    for (auto &c : cases) {
        float v[3];
        c.fn(v, &c.s);
        expect_vec(v, c.x, c.y, c.z, c.what);
    }
}

// Two poses sit within a degree of straight up or down, where azimuth and roll nearly coincide.
// That is why azimuth and roll get ten times the tolerance of elevation.
TEST(DirectionVectors, AnglesFromVectorsInvertTheVectorTable)
{
    const float poses[][3] = {{0, 0, 0},       {90, 0, 0},      {-135, 30, 10}, {170, -89, -170},
                              {45, 89.5f, 60}, {-10, -45, 179}, {120, 10, -90}};
    for (const auto &p : poses) {
        ZOZO_SENSOR_ST s = pose(p[0], p[1], p[2]);
        float r[3], u[3], b[3], ori[3];
        ZOZOGetRightVector(r, &s), ZOZOGetUpVector(u, &s), ZOZOGetBackVector(b, &s);
        // The angles come back as elevation, azimuth, roll, so ori[0] is compared with p[1] and
        // ori[1] with p[0].
        ZOZOComputeAnglesFromVectors(r, u, b, ori);
        EXPECT_NEAR(ori[0], p[1], 2e-3) << "elevation of " << p[0] << "," << p[1] << "," << p[2];
        EXPECT_NEAR(ori[1], p[0], 2e-2) << "azimuth";
        EXPECT_NEAR(ori[2], p[2], 2e-2) << "roll";
    }
}

// With the head at the origin and at rest, the eyes sit at x = -0.1 and +0.1. After azimuth 90 the
// head's right points along -z, so the right eye moves to (0, 0, -0.1).
TEST_F(Queries, EyesSitHalfTheSeparationLeftAndRight)
{
    float l[3], r[3], o[3] = {7, 7, 7};
    ZOZOSensor1->x = ZOZOSensor1->y = ZOZOSensor1->z = 0.0f;
    ZOZOGetPosition(ZOZO_LEFT_EYE, l);
    ZOZOGetPosition(ZOZO_RIGHT_EYE, r);
    expect_vec(l, -0.1f, 0, 0, "left eye");
    expect_vec(r, 0.1f, 0, 0, "right eye");
    ZOZOSensor1->azim = 90.0f; // turned left: the right eye is in front (-z)
    ZOZOGetPosition(ZOZO_RIGHT_EYE, r);
    expect_vec(r, 0, 0, -0.1f, "right eye turned left");
    // ZOZOGetPosition has no case for ZOZO_BOTH_EYES, so the sentinel 7s must survive the call.
    ZOZOGetPosition(ZOZO_BOTH_EYES, o);
    expect_vec(o, 7, 7, 7, "unhandled id leaves output alone");
    float eye_ori[3], head_ori[3];
    ZOZOGetOrientation(ZOZO_LEFT_EYE, eye_ori);
    ZOZOGetOrientation(ZOZO_HEAD, head_ori);
    expect_vec(eye_ori, head_ori[0], head_ori[1], head_ori[2], "eyes share the head's angles");
}

// The head is at (1, 2, 3) and the user moves 1 along -z, so the head's world position is (1, 2,
// 2). After a reset and a 90 degree navigation turn about y, the world front is -x and the
// navigated azimuth reads 90.
TEST_F(Queries, NavigatedQueriesFollowTheNavigation)
{
    ZOZONavInitialize(ZOZOptr);
    ZOZOSensor1->x = 1, ZOZOSensor1->y = 2, ZOZOSensor1->z = 3;
    ZOZONavTranslate(0, 0, -1); // the user moved 1 along -z
    float p[3];
    ZOZOGetPosition(ZOZO_HEAD_NAV, p);
    expect_vec(p, 1, 2, 2, "head in the world");
    // The reset drops the translation, so only the rotation shapes the vector and angle checks
    // that follow.
    ZOZONavLoadIdentity();
    ZOZONavRot(90, 'y');
    float v[3], ori[3];
    ZOZOGetVector(ZOZO_HEAD_FRONT_NAV, v);
    expect_vec(v, -1, 0, 0, "front in a world turned the other way");
    ZOZOGetOrientation(ZOZO_HEAD_NAV, ori);
    EXPECT_NEAR(ori[1], 90.0f, 1e-3);
}

// The master display thread rewrites the public head at every frame end,
// under the tracker's lock. A navigated orientation is three vectors of the
// head: they must come from one copy, one frame, or the angles mix two poses.
// The stand-in's lock plays the frame end: every time the lock is taken the
// head moves on to the other pose.
ZOZO_SENSOR_ST frame_poses[2];
// Counts the tracker-lock acquisitions; taken modulo 2 it alternates between the two poses.
int frames_ended = 0;

// Only the tracker's own lock id counts as a frame end; locks with any other id leave the head as
// it is.
void frame_end_under_the_lock(int id)
{
    if (id == ZOZOptr->trackerData->lock)
        *ZOZOSensor1 = frame_poses[frames_ended++ % 2];
}

// Both the navigated id queries and ZOZOGetSensorOrientation in the navigation frame must match
// one of the two poses within 1e-3 on all three angles. With the navigation as ZOZONavInitialize
// leaves it, the expected angles are the raw pose's. Vectors read under different lock holds would
// give angles matching neither pose.
TEST_F(Queries, NavigatedOrientationIsTakenFromOneFrame)
{
    ZOZONavInitialize(ZOZOptr);
    frame_poses[0] = pose(30, 20, 10);
    frame_poses[1] = pose(-50, -10, 40);
    struct Case {
        ZOZOID id;
        ZOZO_SENSOR_ST *record;
    } cases[] = {{ZOZO_HEAD_NAV, ZOZOSensor1},
                 {ZOZO_LEFT_EYE_NAV, ZOZOSensor1},
                 {ZOZO_RIGHT_EYE_NAV, ZOZOSensor1}};
    for (const Case &c : cases) {
        // Resetting the counter makes the first lock of each case install frame_poses[0].
        frames_ended = 0;
        testdouble::after_lock = frame_end_under_the_lock;
        float ori[3];
        ZOZOGetOrientation(c.id, ori);
        float sensor_ori[3];
        ZOZOGetSensorOrientation(c.record, ZOZO_NAV_FRAME, sensor_ori);
        // The hook is cleared before checking, so nothing moves the head during the comparisons.
        testdouble::after_lock = nullptr;
        for (const float *got :
             {static_cast<const float *>(ori), static_cast<const float *>(sensor_ori)}) {
            bool one_pose = false;
            for (const ZOZO_SENSOR_ST &p : frame_poses)
                one_pose = one_pose || (std::fabs(got[0] - p.elev) < 1e-3f &&
                                        std::fabs(got[1] - p.azim) < 1e-3f &&
                                        std::fabs(got[2] - p.roll) < 1e-3f);
            EXPECT_TRUE(one_pose) << "id " << c.id << ": " << got[0] << ", " << got[1] << ", "
                                  << got[2];
        }
    }
}

// The controller too is copied under the lock the frame end takes: every
// button of the copy comes from the same frame.
void controller_frame_end(int id)
{
    if (id != ZOZOptr->trackerData->lock)
        return;
    frames_ended++;
    for (int &b : ZOZOController->button)
        b = frames_ended;
    ZOZOController->num_buttons = 32;
}

// Every button must read 1: ZOZOGetController copies the whole record under the first lock it
// takes.
TEST_F(Queries, ControllerIsCopiedFromOneFrame)
{
    frames_ended = 0;
    testdouble::after_lock = controller_frame_end;
    ZOZO_CONTROLLER_ST copy{};
    ZOZOGetController(&copy);
    testdouble::after_lock = nullptr;
    EXPECT_EQ(copy.num_buttons, 32u);
    for (int b : copy.button)
        EXPECT_EQ(b, 1) << "all from the first frame end";
}

// ZOZOGetVector accepts only its own family of head vector ids. Both a plain direction and a
// navigated position id are rejected with their numeric id, and the output is left untouched. The
// plain direction ZOZO_FRONT is still valid for ZOZOGetSensorVector.
TEST_F(Queries, VectorIdsOutsideTheirFamilyAreRejected)
{
    float v[3] = {5, 5, 5};
    std::string err;
    {
        testdouble::StderrCapture cap;
        ZOZOGetVector(ZOZO_FRONT, v);
        ZOZOGetVector(ZOZO_HEAD_NAV, v);
        err = cap.text();
    }
    EXPECT_EQ(err, "VURE ERROR (ZOZOGetVector): invalid id 5\n"
                   "VURE ERROR (ZOZOGetVector): invalid id 29\n");
    expect_vec(v, 5, 5, 5, "untouched");
    ZOZO_SENSOR_ST s = pose(0, 0, 0);
    ZOZOGetSensorVector(&s, ZOZO_FRONT, v);
    expect_vec(v, 0, 0, -1, "sensor vector by plain direction");
}

// Every conversion passes through feet. The value is scaled by its unit's factor into feet, then
// by the configured unit's factor out of feet. For example, meters to meters gives 3.2808 ×
// 0.3048, about 0.99999, not exactly 1. ZOZO_NULL leaves the value as given.
TEST_F(Queries, UnitFactorsAreTheSinglePrecisionTable)
{
    struct Case {
        ZOZOID configured;
        float (*fn)(float, ZOZOID);
        float value;
        ZOZOID unit;
        float expected;
    } cases[] = {
        {ZOZO_METERS, ZOZOConvertToZOZOUnits, 1.0f, ZOZO_FEET, 0.3048f},
        {ZOZO_METERS, ZOZOConvertToZOZOUnits, 1.0f, ZOZO_METERS, 3.2808f * 0.3048f},
        {ZOZO_FEET, ZOZOConvertToZOZOUnits, 12.0f, ZOZO_INCHES, 0.0833f * 12.0f},
        {ZOZO_INCHES, ZOZOConvertFromZOZOUnits, 12.0f, ZOZO_FEET, 0.0833f * 12.0f},
        {ZOZO_MILLIMETERS, ZOZOConvertToZOZOUnits, 1.0f, ZOZO_CENTIMETERS, 0.032808f * 304.8f},
        {ZOZO_FEET, ZOZOConvertToZOZOUnits, 2.0f, ZOZO_NULL, 2.0f},
    };
    for (const auto &c : cases) {
        ZOZOConfig->Units = c.configured;
        EXPECT_FLOAT_EQ(c.fn(c.value, c.unit), c.expected) << c.configured << " " << c.unit;
    }
    // Inches configured: one foot converted in and back out is 12 × 0.0833 feet, which differs
    // from 1 by more than float rounding.
    ZOZOConfig->Units = ZOZO_INCHES;
    EXPECT_NE(ZOZOConvertFromZOZOUnits(ZOZOConvertToZOZOUnits(1.0f, ZOZO_FEET), ZOZO_FEET), 1.0f)
        << "0.0833 is not 1/12";
}

// The zero vector must stay zero rather than being divided by its zero length. {3, 0, 4} has
// length 5, so it becomes (0.6, 0, 0.8). The test runtime reports no stereo.
TEST_F(Queries, NormalizingLeavesZeroAndUnitVectorsAlone)
{
    float zero[3] = {0, 0, 0}, unit[3] = {0, 1, 0}, v[3] = {3, 0, 4};
    ZOZONormalizeVector(zero);
    ZOZONormalizeVector(unit);
    ZOZONormalizeVector(v);
    expect_vec(zero, 0, 0, 0, "zero");
    expect_vec(unit, 0, 1, 0, "unit");
    expect_vec(v, 0.6f, 0, 0.8f, "scaled");
    EXPECT_EQ(ZOZOInStereo(), 0);
}

} // namespace
