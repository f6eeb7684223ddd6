// Projections are checked against independent geometry: a wall's corners,
// seen through frustum x view from any eye, must land on the corners of
// normalised device space; a head-mounted view must put what is straight
// ahead of the head on the view axis.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>

#include "projection_fixture.h"
#include "tracking/simdata.h"

namespace {

// A homogeneous point or direction, the input and output of `apply`.
struct Vec4 {
    float v[4];
};

// OpenGL applies m to a column vector: out_i = sum_j m[4j+i] * v_j.
Vec4 apply(const float m[16], Vec4 in)
{
    // Zero-initialised because every component is accumulated with +=.
    Vec4 out{};
    for (int i = 0; i < 4; i++)
        for (int j = 0; j < 4; j++)
            out.v[i] += m[4 * j + i] * in.v[j];
    return out;
}

// w = 1, so the matrices' translations act; the screen-transform test uses w = 0 to leave them
// out.
Vec4 point(const float p[3]) { return Vec4{{p[0], p[1], p[2], 1.0f}}; }

// glFrustum's matrix.
void frustum_matrix(const float f[6], float m[16])
{
    // The six values are in the order left, right, bottom, top, near, far, the layout of the
    // frustum arrays the runtime fills.
    float l = f[0], r = f[1], b = f[2], t = f[3], n = f[4], fa = f[5];
    for (int i = 0; i < 16; i++)
        m[i] = 0;
    m[0] = 2 * n / (r - l);
    m[5] = 2 * n / (t - b);
    m[8] = (r + l) / (r - l);
    m[9] = (t + b) / (t - b);
    m[10] = -(fa + n) / (fa - n);
    m[11] = -1;
    m[14] = -2 * fa * n / (fa - n);
}

// Normalised device x, y of a room point.
void to_ndc(const float frustum[6], const float view[16], const float p[3], float *x, float *y)
{
    // The clip w is -z in eye space, so the division turns clip x and y into device coordinates in
    // which the frustum edges sit at ±1.
    float proj[16];
    frustum_matrix(frustum, proj);
    Vec4 clip = apply(proj, apply(view, point(p)));
    *x = clip.v[0] / clip.v[3];
    *y = clip.v[1] / clip.v[3];
}

// After the pre-translation, a pre-rotation acts first. (1, 0, 0) turns 90 degrees about z to (0,
// 1, 0), then moves by (1, 2, 3) to (1, 3, 3). A post-rotation acts last: the point first moves to
// (2, 2, 3), then (x, y) becomes (-y, x), giving (-2, 2, 3).
TEST(MatrixToolkit, PreOperationsActBeforeTheMatrixAndPostOnesAfter)
{
    float m[16];
    ZOZOIdentityMatrix(m);
    ZOZOPreTranslateMatrix(m, 1, 2, 3);
    ZOZOPreRotMatrix(m, 90, 'z'); // acts first, as glRotatef after glTranslatef
    float x[3] = {1, 0, 0};
    Vec4 out = apply(m, point(x));
    EXPECT_NEAR(out.v[0], 1.0f, 1e-5);
    EXPECT_NEAR(out.v[1], 3.0f, 1e-5);
    EXPECT_NEAR(out.v[2], 3.0f, 1e-5);

    ZOZOIdentityMatrix(m);
    ZOZOPreTranslateMatrix(m, 1, 2, 3);
    ZOZOPostRotMatrix(m, 90, 'z'); // acts after the translation
    out = apply(m, point(x));
    EXPECT_NEAR(out.v[0], -2.0f, 1e-5);
    EXPECT_NEAR(out.v[1], 2.0f, 1e-5);
    EXPECT_NEAR(out.v[2], 3.0f, 1e-5);
}

// Upper- and lower-case axis letters turn alike, counter-clockwise looking down the axis. A letter
// naming no axis must leave the matrix equal to the identity, element for element, on both the pre
// and post paths.
TEST(MatrixToolkit, RotationsTurnLikeGlRotateForEveryAxisSpelling)
{
    struct Case {
        char axis;
        float in[3], out[3];
    } cases[] = {
        {'x', {0, 1, 0}, {0, 0, 1}},  {'X', {0, 0, 1}, {0, -1, 0}}, {'y', {0, 0, 1}, {1, 0, 0}},
        {'Y', {1, 0, 0}, {0, 0, -1}}, {'z', {1, 0, 0}, {0, 1, 0}},  {'Z', {0, 1, 0}, {-1, 0, 0}},
    };
    for (const Case &c : cases) {
        float m[16];
        ZOZOIdentityMatrix(m);
        ZOZOPreRotMatrix(m, 90, c.axis);
        Vec4 out = apply(m, point(c.in));
        for (int i = 0; i < 3; i++)
            EXPECT_NEAR(out.v[i], c.out[i], 1e-5) << "axis " << c.axis << " component " << i;
    }
    float m[16], id[16];
    ZOZOIdentityMatrix(m);
    ZOZOIdentityMatrix(id);
    ZOZOPreRotMatrix(m, 30, 'q');
    ZOZOPostRotMatrix(m, 30, '?');
    for (int i = 0; i < 16; i++)
        EXPECT_EQ(m[i], id[i]);
}

// The result takes each given axis to its own unit component, so it is the inverse of the matrix
// with those axes as columns. Non-unit axes (2, 3, 4) map to 1, so their scales are undone as
// well. Directions with w = 0 leave the translation column out, which is then checked separately.
TEST(MatrixToolkit, ScreenTransformTakesEachAxisToItsOwnComponent)
{
    const float s = std::sqrt(0.5f);
    struct Case {
        float x[3], y[3], z[3];
    } cases[] = {
        {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}},
        {{s, 0, -s}, {0, 1, 0}, {s, 0, s}},
        {{1, 0, 0}, {0, 0, -1}, {0, 1, 0}},
        {{2, 0, 0}, {0, 3, 0}, {0, 0, 4}}, // not unit: still the inverse
    };
    for (const Case &c : cases) {
        float m[16];
        float x[3], y[3], z[3];
        // The table's arrays stay as given and serve below as the vectors to transform.
        std::copy(c.x, c.x + 3, x), std::copy(c.y, c.y + 3, y), std::copy(c.z, c.z + 3, z);
        ZOZOGetScreenTransform(x, y, z, m);
        const float *axes[3] = {c.x, c.y, c.z};
        for (int a = 0; a < 3; a++) {
            Vec4 out = apply(m, Vec4{{axes[a][0], axes[a][1], axes[a][2], 0}});
            for (int i = 0; i < 3; i++)
                EXPECT_NEAR(out.v[i], a == i ? 1.0f : 0.0f, 1e-5);
        }
        EXPECT_EQ(m[12], 0.0f);
        EXPECT_EQ(m[15], 1.0f);
    }
}

using WallProjection = ProjectionFixture;

// A 10 by 10 wall in the plane z = -5, running from x = -5 to 5 and y = 0 to 10.
const float kFrontLL[3] = {-5, 0, -5}, kFrontUL[3] = {-5, 10, -5}, kFrontLR[3] = {5, 0, -5};

// The eye at (0, 5, 0) faces the wall's centre from 5 away. Half the width, 5, seen at distance 5
// and scaled to near 0.1, gives extents of ±0.1. The screen axes are the room axes, so the view is
// only a move by minus the eye, with -5 in y. The normal points from the wall towards the eye, +z.
TEST_F(WallProjection, FrontWallWithTheEyeAtItsCentreIsSymmetricAndOnlyTranslates)
{
    setBothEyes(ZOZO_FRONT_WALL, ZOZO_WALL_PROJECTION, kFrontLL, kFrontUL, kFrontLR);
    ZOZOInitProjections();
    // Slot 0 holds the left eye's projection record.
    const _ZOZOwallproj &rec = disp_->projection[ZOZO_FRONT_WALL][0].u.wall;
    EXPECT_FLOAT_EQ(rec.width, 10);
    EXPECT_FLOAT_EQ(rec.height, 10);
    EXPECT_FLOAT_EQ(rec.normal[2], 1);

    float eye[3] = {0, 5, 0}, ori[3] = {10, 20, 30}; // orientation plays no part
    float frustum[6], view[16];
    ZOZOGetProjectionForViewpoint(ZOZO_FRONT_WALL, ZOZO_LEFT_EYE, eye, ori, frustum, view);
    const float expected[6] = {-0.1f, 0.1f, -0.1f, 0.1f, 0.1f, 100.0f};
    for (int i = 0; i < 6; i++)
        EXPECT_NEAR(frustum[i], expected[i], 1e-6) << i;
    float translation[16];
    ZOZOIdentityMatrix(translation);
    translation[13] = -5;
    for (int i = 0; i < 16; i++)
        EXPECT_NEAR(view[i], translation[i], 1e-6) << i;
}

struct WallCase {
    const char *name;
    ZOZO_WALL_ID wall;
    float ll[3], ul[3], lr[3];
};
const WallCase kWalls[] = {
    {"front", ZOZO_FRONT_WALL, {-5, 0, -5}, {-5, 10, -5}, {5, 0, -5}},
    {"floor", ZOZO_FLOOR_WALL, {-5, 0, 5}, {-5, 0, -5}, {5, 0, 5}},
    {"left", ZOZO_LEFT_WALL, {-5, 0, 5}, {-5, 10, 5}, {-5, 0, -5}},
    {"right", ZOZO_RIGHT_WALL, {5, 0, -5}, {5, 10, -5}, {5, 0, 5}},
};
// Each eye lies inside the box the four walls enclose, at varied heights and offsets from centre.
const float kEyes[][3] = {{0, 5, 0}, {2, 5, 1}, {-3, 6, 2}, {4, 1.5f, -1}, {0.5f, 8, 3}};

// The fourth corner is rebuilt as ul + lr - ll. From every eye, each corner must land on its
// device corner: ll at (-1, -1), ul at (-1, 1), lr at (1, -1) and the rebuilt one at (1, 1). The
// checks use slot 1 because the right eye is asked for.
TEST_F(WallProjection, EveryWallsCornersLandOnTheViewportCornersFromAnyEye)
{
    for (const WallCase &w : kWalls)
        setBothEyes(w.wall, ZOZO_WALL_PROJECTION, w.ll, w.ul, w.lr);
    ZOZOInitProjections();
    for (const WallCase &w : kWalls) {
        // For exact corners the screen matrix is a rotation: orthonormal rows.
        const float *m = disp_->projection[w.wall][1].u.wall.screen;
        for (int r = 0; r < 3; r++)
            for (int c = 0; c < 3; c++) {
                // Element (i, j) sits at m[4j + i], so d is the dot product of rows r and c of the
                // 3 × 3 block.
                float d = m[r] * m[c] + m[4 + r] * m[4 + c] + m[8 + r] * m[8 + c];
                EXPECT_NEAR(d, r == c ? 1.0f : 0.0f, 1e-5) << w.name;
            }
        float ur[3];
        for (int i = 0; i < 3; i++)
            ur[i] = w.ul[i] + w.lr[i] - w.ll[i];
        for (const auto &e : kEyes) {
            float eye[3] = {e[0], e[1], e[2]}, ori[3] = {0, 0, 0};
            float frustum[6], view[16];
            ZOZOGetProjectionForViewpoint(w.wall, ZOZO_RIGHT_EYE, eye, ori, frustum, view);
            struct {
                const float *p;
                float x, y;
            } corners[] = {{w.ll, -1, -1}, {w.ul, -1, 1}, {w.lr, 1, -1}, {ur, 1, 1}};
            for (auto &c : corners) {
                float x, y;
                to_ndc(frustum, view, c.p, &x, &y);
                EXPECT_NEAR(x, c.x, 1e-4)
                    << w.name << " eye " << e[0] << "," << e[1] << "," << e[2];
                EXPECT_NEAR(y, c.y, 1e-4)
                    << w.name << " eye " << e[0] << "," << e[1] << "," << e[2];
            }
        }
    }
}

// Moving the upper-left corner 1 along x breaks the right angle, so the front wall warns once for
// each of its two eye slots. The left wall's exact rectangle warns for neither. A projection is
// still produced, with right greater than left.
TEST_F(WallProjection, CornersOffARectangleWarnOncePerEyeSlotAndStillProject)
{
    const float skewedUL[3] = {-4, 10, -5};
    setBothEyes(ZOZO_FRONT_WALL, ZOZO_WALL_PROJECTION, kFrontLL, skewedUL, kFrontLR);
    setBothEyes(ZOZO_LEFT_WALL, ZOZO_WALL_PROJECTION, kWalls[2].ll, kWalls[2].ul, kWalls[2].lr);
    testing::internal::CaptureStderr();
    ZOZOInitProjections();
    std::string err = testing::internal::GetCapturedStderr();
    const std::string warning = "\nZOZO WARNING: Projection corners for " +
                                std::string(ZOZOWallName(ZOZO_FRONT_WALL)) +
                                " do not define a rectangle!\n\n";
    size_t count = 0;
    // Each search resumes one character past the last match, so every occurrence is counted once.
    for (size_t at = err.find(warning); at != std::string::npos; at = err.find(warning, at + 1))
        count++;
    EXPECT_EQ(count, 2u) << err;
    EXPECT_EQ(err.find(ZOZOWallName(ZOZO_LEFT_WALL)), std::string::npos) << err;

    float eye[3] = {0, 5, 0}, ori[3] = {0, 0, 0}, frustum[6] = {0}, view[16];
    ZOZOGetProjectionForViewpoint(ZOZO_FRONT_WALL, ZOZO_LEFT_EYE, eye, ori, frustum, view);
    EXPECT_GT(frustum[1], frustum[0]);
}

// Wall ids with no projection print an error naming the id and leave every sentinel 7 in place. An
// eye in the screen plane, at distance zero, leaves the frustum unchanged.
TEST_F(WallProjection, UnknownWallsAndAnEyeInTheScreenPlaneWriteNothing)
{
    setBothEyes(ZOZO_FRONT_WALL, ZOZO_WALL_PROJECTION, kFrontLL, kFrontUL, kFrontLR);
    ZOZOInitProjections();
    for (int wall : {0, 42, -1, 1000}) {
        float eye[3] = {0, 5, 0}, ori[3] = {0, 0, 0};
        float frustum[6] = {7, 7, 7, 7, 7, 7}, view[16];
        for (float &v : view)
            v = 7;
        testing::internal::CaptureStderr();
        ZOZOGetProjectionForViewpoint(static_cast<ZOZO_WALL_ID>(wall), ZOZO_LEFT_EYE, eye, ori,
                                      frustum, view);
        std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(err, "VURE ERROR (ZOZOGetProjectionForViewpoint): No projection for wallid " +
                           std::to_string(wall) + "\n");
        for (float f : frustum)
            EXPECT_EQ(f, 7);
        for (float v : view)
            EXPECT_EQ(v, 7);
    }
    // z = -5 is the front wall's own plane.
    float in_plane[3] = {1, 2, -5}, ori[3] = {0, 0, 0};
    float frustum[6] = {7, 7, 7, 7, 7, 7}, view[16] = {7};
    ZOZOGetProjectionForViewpoint(ZOZO_FRONT_WALL, ZOZO_LEFT_EYE, in_plane, ori, frustum, view);
    for (float f : frustum)
        EXPECT_EQ(f, 7);
}

// The screen is 2 by 2, centred 2 ahead of the head along -z. Its near-plane extents are 1 × 0.1 /
// 2 = 0.05. For every orientation, a point 3 along the head's line of sight must come out on the
// view axis at depth -3. Azimuth 90 looks along -x, elevation 90 looks up, and roll leaves the
// line of sight alone.
TEST_F(WallProjection, HeadMountedScreenKeepsWhatIsAheadOfTheHeadOnTheViewAxis)
{
    const float ll[3] = {-1, -1, -2}, ul[3] = {-1, 1, -2}, lr[3] = {1, -1, -2};
    setBothEyes(ZOZO_SCREEN0_WALL, ZOZO_HMD_PROJECTION, ll, ul, lr);
    ZOZOInitProjections();
    // The stored extents are positive distances from the screen centre, so left and bottom read 1,
    // not -1.
    const _ZOZOhmdproj &rec = disp_->projection[ZOZO_SCREEN0_WALL][0].u.hmd;
    EXPECT_FLOAT_EQ(rec.distance, 2);
    EXPECT_FLOAT_EQ(rec.left, 1);
    EXPECT_FLOAT_EQ(rec.right, 1);
    EXPECT_FLOAT_EQ(rec.bottom, 1);
    EXPECT_FLOAT_EQ(rec.top, 1);

    struct Case {
        float ori[3];   // elevation, azimuth, roll
        float ahead[3]; // unit vector the head looks along
    } cases[] = {
        {{0, 0, 0}, {0, 0, -1}},
        {{0, 90, 0}, {-1, 0, 0}},
        {{90, 0, 0}, {0, 1, 0}},
        {{0, 0, 45}, {0, 0, -1}},
    };
    for (const Case &c : cases) {
        float eye[3] = {1, 5, 2}, ori[3] = {c.ori[0], c.ori[1], c.ori[2]};
        float frustum[6], view[16];
        ZOZOGetProjectionForViewpoint(ZOZO_SCREEN0_WALL, ZOZO_LEFT_EYE, eye, ori, frustum, view);
        EXPECT_NEAR(frustum[0], -0.05f, 1e-6);
        EXPECT_NEAR(frustum[3], 0.05f, 1e-6);
        float target[3] = {eye[0] + 3 * c.ahead[0], eye[1] + 3 * c.ahead[1],
                           eye[2] + 3 * c.ahead[2]};
        Vec4 seen = apply(view, point(target));
        EXPECT_NEAR(seen.v[0], 0, 1e-4);
        EXPECT_NEAR(seen.v[1], 0, 1e-4);
        EXPECT_NEAR(seen.v[2], -3, 1e-4);
    }
}

// The scale to the near plane is q = 0.1 / 2. The half-width of 2 gives ±2q and the half-height of
// 1.5 gives ±1.5q. The left eye, half a separation (0.5) to the left, has its frustum shifted by
// +0.5q, to [-1.5q, 2.5q]; the right eye's shifts the other way. The view left from the last,
// right-eye call moves x by -0.5 and y by minus the eye height.
TEST_F(WallProjection, SimulatorUserViewOffsetsEachEyeByHalfTheSeparation)
{
    config_->SimViewDistance = 2;
    config_->SimViewWidth = 4;
    config_->SimViewHeight = 3;
    disp_->halfInterocular = 0.5f;
    float eye[3] = {0, 5, 0}, ori[3] = {0, 0, 0};
    float left[6], right[6], view[16];
    ZOZOGetProjectionForViewpoint(ZOZO_SIMULATOR1_WALL, ZOZO_LEFT_EYE, eye, ori, left, view);
    ZOZOGetProjectionForViewpoint(ZOZO_SIMULATOR1_WALL, ZOZO_RIGHT_EYE, eye, ori, right, view);
    const float q = 0.1f / 2;
    EXPECT_NEAR(left[0], (-2 + 0.5f) * q, 1e-6);
    EXPECT_NEAR(left[1], (2 + 0.5f) * q, 1e-6);
    EXPECT_NEAR(right[0], (-2 - 0.5f) * q, 1e-6);
    EXPECT_NEAR(left[2], -1.5f * q, 1e-6);
    EXPECT_NEAR(view[12], -0.5f, 1e-6); // the right eye sits half a separation to the right
    EXPECT_NEAR(view[13], -5, 1e-6);
}

// Two different tracked eye positions must give the same view, element for element.
TEST_F(WallProjection, SimulatorOutsideViewIgnoresTheTrackedEye)
{
    config_->SimViewDistance = 2;
    config_->SimViewWidth = 4;
    config_->SimViewHeight = 3;
    float a[3] = {0, 5, 0}, b[3] = {3, 1, -2}, ori[3] = {10, 20, 0};
    float fa[6], fb[6], va[16], vb[16];
    ZOZOGetProjectionForViewpoint(ZOZO_SIMULATOR2_WALL, ZOZO_LEFT_EYE, a, ori, fa, va);
    ZOZOGetProjectionForViewpoint(ZOZO_SIMULATOR2_WALL, ZOZO_LEFT_EYE, b, ori, fb, vb);
    for (int i = 0; i < 16; i++)
        EXPECT_EQ(va[i], vb[i]);
}

// An independent pose computation for the cases below: 3 x 3 matrices for
// column vectors, built from the three right-handed turns about the axes and
// multiplied, never from the runtime's closed forms or matrix toolkit.
struct Mat3 {
    double m[3][3];
};

// The ordinary 3 × 3 product, where c[i][j] sums a[i][k] × b[k][j].
Mat3 mul(const Mat3 &a, const Mat3 &b)
{
    Mat3 c{};
    for (int i = 0; i < 3; i++)
        for (int j = 0; j < 3; j++)
            for (int k = 0; k < 3; k++)
                c.m[i][j] += a.m[i][k] * b.m[k][j];
    return c;
}

// Right-handed turn matrices for column vectors. Any letter other than 'x' or 'y' gives the turn
// about z.
Mat3 turn(double degrees, char axis)
{
    double a = degrees * 3.14159265358979323846 / 180.0, c = std::cos(a), s = std::sin(a);
    if (axis == 'x')
        return Mat3{{{1, 0, 0}, {0, c, -s}, {0, s, c}}};
    if (axis == 'y')
        return Mat3{{{c, 0, s}, {0, 1, 0}, {-s, 0, c}}};
    return Mat3{{{c, -s, 0}, {s, c, 0}, {0, 0, 1}}};
}

// The head's orientation: azimuth about y, then elevation about x, then roll
// about z, each in the frame the one before it left.
Mat3 head_pose(double elevation, double azimuth, double roll)
{
    return mul(mul(turn(azimuth, 'y'), turn(elevation, 'x')), turn(roll, 'z'));
}

// Components of a room point in the head's frame, with the head at `eye`.
void in_head_frame(const Mat3 &pose, const float eye[3], const float p[3], double out[3])
{
    double d[3] = {p[0] - eye[0], p[1] - eye[1], p[2] - eye[2]};
    // Using pose.m[j][i] multiplies by the transpose, which undoes the pose because the pose is a
    // rotation.
    for (int i = 0; i < 3; i++)
        out[i] = pose.m[0][i] * d[0] + pose.m[1][i] * d[1] + pose.m[2][i] * d[2];
}

// Orientations with elevation, azimuth and roll together: any swap of the
// turns' order or of their signs moves some point of the room.
const float kOrientations[][3] = {
    {20, 30, 40}, {-35, 120, -15}, {60, -75, 100}, {-10, -160, -70}, {45, 45, 45}};
// Room points on various sides of the eyes used, so a sign error in any axis shows up.
const float kRoomPoints[][3] = {{1, 2, 3}, {-4, 0.5f, -2}, {0.25f, 7, -6}, {3, -1, 0}};

// A head-mounted screen turned 20 degrees about the head's y axis, 0.5 in
// front of the eye: its corners are given in head coordinates.
TEST_F(WallProjection, HeadMountedViewIsTheScreenFrameOfTheHeadFrame)
{
    // The screen's x axis is turned 20 degrees about y, and its corners lie 0.5 along -Z from the
    // eye. Its 0.6 by 0.4 extents scale by 0.1 / 0.5 = 0.2 to ±0.06 and ±0.04 at the near plane.
    // The view must give each room point's head-frame coordinates projected onto the screen's X, Y
    // and Z.
    const double t = 20 * 3.14159265358979323846 / 180.0;
    const float X[3] = {float(std::cos(t)), 0, float(-std::sin(t))}, Y[3] = {0, 1, 0};
    const float Z[3] = {float(std::sin(t)), 0, float(std::cos(t))}; // X x Y, towards the eye
    const float w = 0.6f, h = 0.4f, d = 0.5f;
    float ll[3], ul[3], lr[3];
    for (int i = 0; i < 3; i++) {
        ll[i] = -d * Z[i] - 0.5f * w * X[i] - 0.5f * h * Y[i];
        ul[i] = ll[i] + h * Y[i];
        lr[i] = ll[i] + w * X[i];
    }
    setBothEyes(ZOZO_SCREEN3_WALL, ZOZO_HMD_PROJECTION, ll, ul, lr);
    ZOZOInitProjections();
    for (const auto &o : kOrientations) {
        float eye[3] = {0.5f, 5.5f, -1.0f}, ori[3] = {o[0], o[1], o[2]};
        float frustum[6], view[16];
        ZOZOGetProjectionForViewpoint(ZOZO_SCREEN3_WALL, ZOZO_RIGHT_EYE, eye, ori, frustum, view);
        const float s = 0.1f / d; // near / distance: the screen's extents at the near plane
        EXPECT_NEAR(frustum[0], -0.5f * w * s, 1e-5);
        EXPECT_NEAR(frustum[1], 0.5f * w * s, 1e-5);
        EXPECT_NEAR(frustum[2], -0.5f * h * s, 1e-5);
        EXPECT_NEAR(frustum[3], 0.5f * h * s, 1e-5);
        const Mat3 pose = head_pose(o[0], o[1], o[2]);
        for (const auto &p : kRoomPoints) {
            double head[3];
            in_head_frame(pose, eye, p, head);
            Vec4 got = apply(view, point(p));
            const float *axes[3] = {X, Y, Z};
            for (int i = 0; i < 3; i++) {
                // The component of the head-frame offset along screen axis i.
                double want = axes[i][0] * head[0] + axes[i][1] * head[1] + axes[i][2] * head[2];
                EXPECT_NEAR(got.v[i], want, 1e-4) << "component " << i << " at elevation " << o[0]
                                                  << ", azimuth " << o[1] << ", roll " << o[2];
            }
        }
    }
}

// The simulated user's own view: the head frame, shifted by half the eye
// separation to the side of the eye that is drawn.
TEST_F(WallProjection, SimulatorUserViewIsTheHeadFrameOfEachEye)
{
    // The left eye sits 0.25 to the head's left, so a point's view x is its head-frame x plus
    // 0.25. The right eye's is its head-frame x minus 0.25. y and z match the head frame for both
    // eyes.
    config_->SimViewDistance = 2;
    config_->SimViewWidth = 4;
    config_->SimViewHeight = 3;
    disp_->halfInterocular = 0.25f;
    for (ZOZOID eye_id : {ZOZO_LEFT_EYE, ZOZO_RIGHT_EYE}) {
        const float offset = eye_id == ZOZO_LEFT_EYE ? -0.25f : 0.25f;
        for (const auto &o : kOrientations) {
            float eye[3] = {-1, 5, 2}, ori[3] = {o[0], o[1], o[2]};
            float frustum[6], view[16];
            ZOZOGetProjectionForViewpoint(ZOZO_SIMULATOR1_WALL, eye_id, eye, ori, frustum, view);
            const Mat3 pose = head_pose(o[0], o[1], o[2]);
            for (const auto &p : kRoomPoints) {
                double head[3];
                in_head_frame(pose, eye, p, head);
                Vec4 got = apply(view, point(p));
                EXPECT_NEAR(got.v[0], head[0] - offset, 1e-4) << "eye " << eye_id;
                EXPECT_NEAR(got.v[1], head[1], 1e-4);
                EXPECT_NEAR(got.v[2], head[2], 1e-4);
            }
        }
    }
}

// The outside view of the whole room, against its formula: a room point p is
// first moved by minus the room translation and 5 feet down, then turned by
// the outside-view rotation, then moved by minus the eye offset sideways and
// by the outside-view distance along z. The tracked eye plays no part.
TEST_F(WallProjection, SimulatorOutsideViewFollowsItsFormula)
{
    // Feet are configured, the unit of the 5 used for the downward move in the expected values.
    // With room translation (1, 2, 3), the point (1, 2, 3) moves to (0, -5, 0) before the
    // rotation. The frustum shifts by the eye offset, with the same q and extents as the user
    // view. Both simulator walls must follow the formula for both eyes.
    config_->Units = ZOZO_FEET;
    config_->SimViewDistance = 2;
    config_->SimViewWidth = 4;
    config_->SimViewHeight = 3;
    config_->ZOZOTranslation = ZOZO_OFFSET_ST{1, 2, 3};
    disp_->halfInterocular = 0.25f;
    auto owned = std::make_unique<_ZOZOsimdata>();
    _ZOZOsimdata &sim = *owned;
    sim.viewMode = 2;
    sim.outsideDistance = -7;
    const Mat3 outside = mul(turn(25, 'x'), turn(-40, 'y')); // tilted and turned
    for (int i = 0; i < 3; i++)
        for (int j = 0; j < 3; j++)
            sim.outsideRotation[4 * j + i] = float(outside.m[i][j]);
    sim.outsideRotation[15] = 1;
    // The record is owned by the test; the pointer is cleared before the record is freed at the
    // end of the body.
    zozo_->sim = owned.get();
    for (ZOZO_WALL_ID wall : {ZOZO_SIMULATOR2_WALL, ZOZO_SIMULATOR_WALL}) {
        for (ZOZOID eye_id : {ZOZO_LEFT_EYE, ZOZO_RIGHT_EYE}) {
            const double offset = eye_id == ZOZO_LEFT_EYE ? -0.25 : 0.25;
            float eye[3] = {3, 1, -2}, ori[3] = {10, 20, 30};
            float frustum[6], view[16];
            ZOZOGetProjectionForViewpoint(wall, eye_id, eye, ori, frustum, view);
            const double q = 0.1 / 2;
            EXPECT_NEAR(frustum[0], (-2 - offset) * q, 1e-6);
            EXPECT_NEAR(frustum[1], (2 - offset) * q, 1e-6);
            EXPECT_NEAR(frustum[2], -1.5 * q, 1e-6);
            for (const auto &p : kRoomPoints) {
                double moved[3] = {p[0] - 1.0, p[1] - 2.0 - 5.0, p[2] - 3.0};
                double want[3];
                for (int i = 0; i < 3; i++)
                    want[i] = outside.m[i][0] * moved[0] + outside.m[i][1] * moved[1] +
                              outside.m[i][2] * moved[2];
                want[0] -= offset;
                want[2] += -7.0;
                Vec4 got = apply(view, point(p));
                for (int i = 0; i < 3; i++)
                    EXPECT_NEAR(got.v[i], want[i], 1e-4) << "wall " << wall << " eye " << eye_id;
            }
        }
    }
    zozo_->sim = nullptr;
}

} // namespace
