/*
 * Tests the navigation matrix, which maps world points into room points. The worked examples
 * compose room-relative and world-relative translations, rotations and scales, and check each
 * through a world-to-room conversion and its inverse. Other tests cover turning about a configured
 * room origin, rejecting bad axes, the snapshot hand-off and the application lock, finite results
 * for a singular matrix, and the print format. In the hand-off, display threads read the matrix
 * last saved by ZOZONavSaveTransform while the application edits the next one. Every test starts
 * from reset_runtime followed by ZOZONavInitialize.
 */
#include <cmath>
#include <cstring>
#include <gtest/gtest.h>
#include <thread>

#include "runtime_double.h"
#include "tracking/tracker_data.h"

// Declared here so the singular-matrix test can invert a matrix of its own choosing directly.
extern "C" void ZOZONavInvertMatrix(const float m[16], float inv[16]);
extern float ZOZOTransform[16];
extern float ZOZOInverseTransform[16];

namespace {

class Navigation : public ::testing::Test {
  protected:
    void SetUp() override
    {
        testdouble::reset_runtime();
        ZOZONavInitialize(ZOZOptr);
    }
    // Wraps the in-array conversion so each case can pass three loose coordinates.
    static void world_to_room(float x, float y, float z, float out[3])
    {
        float in[3] = {x, y, z};
        ZOZONavConvertWorldToZOZO(in, out);
    }
};

void expect_point(const float *p, float x, float y, float z, const char *what)
{
    EXPECT_NEAR(p[0], x, 1e-5) << what;
    EXPECT_NEAR(p[1], y, 1e-5) << what;
    EXPECT_NEAR(p[2], z, 1e-5) << what;
}

// Moving the user by (0, 0, -1) puts the world origin at room (0, 0, 1). Scaling by 2 shows world
// (2, 4, -6) at room (1, 2, -3). Translate-then-turn and turn-then-translate place the origin at
// (0, 0, -1) and (-1, 0, 0) respectively, so order matters. Each case also converts back and must
// recover the world point.
TEST_F(Navigation, WorkedExamples)
{
    struct Case {
        void (*steps)();
        float world[3];
        float room[3];
        const char *what;
    } cases[] = {
        {[] { ZOZONavTranslate(0, 0, -1); }, {0, 0, 0}, {0, 0, 1}, "user moved along -z"},
        {[] { ZOZONavScale(2, 2, 2); }, {2, 4, -6}, {1, 2, -3}, "world looks half as large"},
        {[] { ZOZONavTranslate(1, 0, 0), ZOZONavRot(90, 'y'); },
         {0, 0, 0},
         {0, 0, -1},
         "translate, then turn the user"},
        {[] { ZOZONavRot(90, 'y'), ZOZONavTranslate(1, 0, 0); },
         {0, 0, 0},
         {-1, 0, 0},
         "turn, then translate"},
        {[] { ZOZONavWorldTranslate(1, 0, 0), ZOZONavWorldRot(90, 'y'); },
         {0, 0, 0},
         {-1, 0, 0},
         "world-relative moves apply on the other side"},
        {[] { ZOZONavWorldScale(2, 1, 1), ZOZONavTranslate(0, 1, 0); },
         {4, 0, 0},
         {2, -1, 0},
         "world scale, room translate"},
    };
    // Each case starts from identity so the steps of earlier cases do not accumulate.
    for (const auto &c : cases) {
        ZOZONavLoadIdentity();
        c.steps();
        float p[3];
        world_to_room(c.world[0], c.world[1], c.world[2], p);
        expect_point(p, c.room[0], c.room[1], c.room[2], c.what);
        float back[3];
        ZOZONavConvertZOZOToWorld(p, back);
        expect_point(back, c.world[0], c.world[1], c.world[2], "round trip");
    }
}

TEST_F(Navigation, RoomRotationTurnsAboutTheConfiguredOrigin)
{
    // With a configured room offset C, a room rotation is C·R·C⁻¹ while a
    // world rotation stays R on the other side.
    ZOZOConfig->ZOZOTranslation = ZOZO_OFFSET_ST{2, 0, 0};
    // Initialised again after the configuration changes so the new room offset is taken in.
    ZOZONavInitialize(ZOZOptr);
    ZOZONavRot(180, 'y');
    float p[3];
    // The pivot is (2, 0, 0). A point 1 to its +x side turns 180 degrees about y and lands 1 to
    // its -x side, at (1, 0, 0).
    world_to_room(2, 0, 0, p); // the configured origin
    expect_point(p, 2, 0, 0, "the pivot stays put");
    world_to_room(3, 0, 0, p);
    expect_point(p, 1, 0, 0, "a point beside it swings round");
}

// Both bad axes must print an error and leave the next matrix bit-for-bit unchanged, which memcmp
// checks exactly.
TEST_F(Navigation, IllegalAxisChangesNothing)
{
    float before[16], after[16];
    ZOZONavTranslate(1, 2, 3);
    ZOZONavGetNextMatrix(before);
    std::string err;
    {
        testdouble::StderrCapture cap;
        ZOZONavRot(10, 'q');
        ZOZONavWorldRot(10, 'w');
        err = cap.text();
    }
    ZOZONavGetNextMatrix(after);
    EXPECT_EQ(err, "VURE ERROR (ZOZONavRot): illegal axis 'q'\n"
                   "VURE ERROR (ZOZONavWorldRot): illegal axis 'w'\n");
    EXPECT_EQ(0, memcmp(before, after, sizeof(before)));
}

// The application saves a snapshot, then moves the user by (0, 0, -1), which stores +1 in element
// 14. A thread registered as a display process reads the snapshot, where element 14 is still 0,
// while the next matrix already holds 1. After the next save, the display sees 1.
TEST_F(Navigation, DisplayThreadsSeeTheFrameStartUntilTheNextSnapshot)
{
    ZOZONavSaveTransform();
    ZOZONavTranslate(0, 0, -1);
    float display_view[16], next[16];
    std::thread display([&] {
        // The index and process type are set on the new thread itself, since they describe the
        // thread that calls ZOZONavGetMatrix.
        ZOZOSetUniqueIndex(0);
        ZOZOSetProcessType(ZOZO_DISPLAY_PROCESS);
        ZOZONavGetMatrix(display_view);
    });
    display.join();
    ZOZONavGetNextMatrix(next);
    EXPECT_FLOAT_EQ(display_view[14], 0.0f) << "snapshot from the start of the frame";
    EXPECT_FLOAT_EQ(next[14], 1.0f);
    ZOZONavSaveTransform();
    std::thread display2([&] {
        ZOZOSetUniqueIndex(0);
        ZOZOSetProcessType(ZOZO_DISPLAY_PROCESS);
        ZOZONavGetMatrix(display_view);
    });
    display2.join();
    EXPECT_FLOAT_EQ(display_view[14], 1.0f);
}

// The master's save is started while the application holds the navigation lock, and the 20 ms
// sleep gives it time to reach the lock and wait. Both translations therefore land in one
// snapshot, placing the world origin at (-1, -1, 0). A save taken between them would give (-1, 0,
// 0).
TEST_F(Navigation, ChangesMadeUnderTheApplicationLockReachOneFrameTogether)
{
    ZOZONavSaveTransform();
    ZOZONavLock();
    ZOZONavTranslate(1, 0, 0);
    std::thread master([] { ZOZONavSaveTransform(); }); // must wait for the unlock
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ZOZONavTranslate(0, 1, 0);
    ZOZONavUnlock();
    master.join();
    float p[3] = {0, 0, 0};
    std::thread display([&] {
        ZOZOSetUniqueIndex(0);
        ZOZOSetProcessType(ZOZO_DISPLAY_PROCESS);
        // The same array serves as input and output.
        ZOZONavConvertWorldToZOZO(p, p);
    });
    display.join();
    expect_point(p, -1, -1, 0, "both moves in the snapshot");
}

// A zero scale on x makes the navigation singular. The inverter, given a matrix whose 3 × 3 block
// is all zero, and a conversion through that matrix must both give finite numbers. The final save
// only has to copy the singular matrix without trouble.
TEST_F(Navigation, SingularMatrixGivesFiniteConversions)
{
    ZOZONavScale(0, 1, 1); // 1/0 in the navigation
    float zero[16] = {0};
    zero[15] = 1;
    float inv[16];
    ZOZONavInvertMatrix(zero, inv);
    for (float v : inv)
        EXPECT_TRUE(std::isfinite(v));
    ZOZONavLoadMatrix(zero);
    float p[3] = {1, 2, 3};
    ZOZONavConvertZOZOToWorld(p, p);
    for (float v : p)
        EXPECT_TRUE(std::isfinite(v));
    ZOZONavSaveTransform();
}

// Each printed row holds four consecutive elements, so the translation appears in the last row.
// Moving the user by (1, 2, 3) stores (-1, -2, -3) there. A blank line follows the four rows.
TEST_F(Navigation, PrintShowsFourRows)
{
    ZOZONavTranslate(1, 2, 3);
    testing::internal::CaptureStdout();
    ZOZONavPrintMatrix();
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "[ 1.0000 0.0000 0.0000 0.0000 ]\n"
                                                      "[ 0.0000 1.0000 0.0000 0.0000 ]\n"
                                                      "[ 0.0000 0.0000 1.0000 0.0000 ]\n"
                                                      "[ -1.0000 -2.0000 -3.0000 1.0000 ]\n\n");
}

} // namespace
