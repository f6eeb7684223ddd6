#include <cmath>
#include <functional>

#include <gtest/gtest.h>

#include "HapticSceneFixture.h"

namespace {

constexpr double kStiffness_n_per_mm = 0.8; // built-in default, no configuration file here
constexpr double kTol_mm = 1e-3;

double dist(const gstPoint &a, const gstPoint &b)
{
    const gstPoint d = a - b;
    return std::sqrt(d.x * d.x + d.y * d.y + d.z * d.z);
}

struct ProxyCase {
    const char *name;
    std::function<void(HapticSceneFixture &)> build;
    gstPoint tip_from, tip_to;
    gstPoint expected_proxy;
};

// Block of edge 10 centred at the origin: faces at +-5.
void oneCube(HapticSceneFixture &f) { f.addCube({0, 0, 0}, 10); }
// Floor (top at y = 0) and a wall (face at x = 0, facing -x) meeting in a
// concave edge along z; a second wall (face at z = 0, facing -z) makes a corner.
void floorAndWall(HapticSceneFixture &f)
{
    f.addCube({0, -5, 0}, 40, 10, 40);
    f.addCube({5, 10, 0}, 10, 20, 40);
}
void floorAndTwoWalls(HapticSceneFixture &f)
{
    floorAndWall(f);
    f.addCube({-10, 10, 5}, 20, 20, 10);
}

const ProxyCase kProxyCases[] = {
    {"tip outside", oneCube, {0, 12, 0}, {0, 8, 0}, {0, 8, 0}},
    {"tip resting on the face", oneCube, {0, 12, 0}, {0, 5, 0}, {0, 5, 0}},
    {"pushed into the top face", oneCube, {0, 12, 0}, {1, 4, 2}, {1, 5, 2}},
    {"pushed into a convex edge from above", oneCube, {4, 12, 0}, {4.8, 4.5, 0}, {4.8, 5, 0}},
    {"pushed into a concave edge", floorAndWall, {-5, 5, 0}, {1, -1, 3}, {0, 0, 3}},
    {"pushed into a concave corner", floorAndTwoWalls, {-5, 5, -5}, {1, -1, 1}, {0, 0, 0}},
};

class ProxyContact : public ::testing::TestWithParam<ProxyCase> {};

TEST_P(ProxyContact, ProxyStopsOnTheSurfaceAndTheSpringPushesBack)
{
    const ProxyCase &c = GetParam();
    HapticSceneFixture f(std::string("proxy case ") + c.name);
    c.build(f);
    f.stylus.setPosition(c.tip_from);
    f.scene.runServoTicks(1);
    f.moveTip(c.tip_from, c.tip_to);

    const gstPoint proxy = f.proxy();
    EXPECT_LT(dist(proxy, c.expected_proxy), kTol_mm)
        << "proxy " << proxy.x << " " << proxy.y << " " << proxy.z;
    // Force: stiffness times the stretch from tip to proxy, along it.
    const gstVector force = f.phantom.getLastForce();
    const gstPoint expected_force = (c.expected_proxy - c.tip_to) * kStiffness_n_per_mm;
    EXPECT_LT(dist(force, expected_force), 2e-3)
        << "force " << force.x << " " << force.y << " " << force.z;
}

INSTANTIATE_TEST_SUITE_P(Table, ProxyContact, ::testing::ValuesIn(kProxyCases),
                         [](const auto &info) {
                             std::string n = info.param.name;
                             for (char &ch : n)
                                 if (!std::isalnum(static_cast<unsigned char>(ch)))
                                     ch = '_';
                             return n;
                         });

TEST(ProxyContactSeam, SlidingAcrossTwoTouchingCubesNeverFallsIntoTheSeam)
{
    HapticSceneFixture f("seam");
    f.addCube({-5, 0, 0}, 10);
    f.addCube({5, 0, 0}, 10);
    f.stylus.setPosition({-5, 8, 0});
    f.scene.runServoTicks(1);
    f.moveTip({-5, 8, 0}, {-5, 4, 0.3}, 50, 0);
    for (int i = 0; i <= 1000; ++i) {
        // Slide across x = 0 (the seam) 1 mm deep, the tip slightly off the
        // grid lines so every path through the seam is exercised.
        f.stylus.setPosition({-5 + 10.0 * i / 1000, 4, 0.3});
        f.scene.runServoTicks(1);
        ASSERT_NEAR(f.proxy().y, 5.0, kTol_mm) << "fell in at x = " << f.proxy().x;
    }
    EXPECT_NEAR(f.proxy().x, 5.0, kTol_mm);
}

TEST(ProxyContactRemoval, ACubeRemovedUnderTheProxyLetsItFallIntoTheHole)
{
    HapticSceneFixture f("removal");
    f.addCube({0, 0, 0}, 10);
    f.stylus.setPosition({0, 8, 0});
    f.scene.runServoTicks(1);
    f.moveTip({0, 8, 0}, {0, 3, 0});
    ASSERT_NEAR(f.proxy().y, 5.0, kTol_mm);

    f.separators[0]->removeChild(f.cubes[0]);
    f.scene.runServoTicks(1);
    EXPECT_LT(dist(f.proxy(), {0, 3, 0}), kTol_mm);
    EXPECT_LT(dist(f.phantom.getLastForce(), {0, 0, 0}), 1e-9);
}

// One tick of motion, however long: free space never holds the proxy back,
// and a surface on the way stops it however fast the tip went through.
struct JumpCase {
    const char *name;
    std::function<void(HapticSceneFixture &)> build;
    gstPoint tip_from, tip_to;
    gstPoint expected_proxy;
};

// A plate 0.1 mm thick whose top is y = 0.
void thinPlate(HapticSceneFixture &f) { f.addCube({0, -0.05, 0}, 40, 0.1, 40); }
// A sheet of triangles in y = 0 (front up) where the jump crosses it.
void sheet(HapticSceneFixture &f)
{
    static gstTriPolyMesh mesh;
    static gstTriPolyMeshHaptic shape(&mesh);
    if (mesh.getNumPolygons() == 0) {
        mesh.createVertex({-20, 0, -20}, 0);
        mesh.createVertex({20, 0, -20}, 1);
        mesh.createVertex({20, 0, 20}, 2);
        mesh.createVertex({-20, 0, 20}, 3);
        mesh.createTriPoly(0, 1, 2, gstTriPolyMesh::kAssignId);
        mesh.createTriPoly(0, 2, 3, gstTriPolyMesh::kAssignId);
    }
    f.root.addChild(&shape);
}

const JumpCase kJumpCases[] = {
    {"free_jump_of_20mm", oneCube, {-20, 12, 0}, {0, 12, 0}, {0, 12, 0}},
    {"free_jump_of_20mm_past_a_cube", oneCube, {-10, 8, 0}, {10, 6, 0}, {10, 6, 0}},
    {"glitch_of_half_a_metre", oneCube, {0, 12, 0}, {300, -200, 350}, {300, -200, 350}},
    {"glitch_back_from_half_a_metre", oneCube, {300, -200, 350}, {0, 12, 0}, {0, 12, 0}},
    {"20mm_into_a_cube", oneCube, {0, 15, 0}, {0, -5, 0}, {0, 5, 0}},
    {"through_a_thin_plate", thinPlate, {1, 10, 1}, {1, -10, 1}, {1, 0, 1}},
    {"200mm_through_a_thin_plate", thinPlate, {1, 100, 1}, {1, -100, 1}, {1, 0, 1}},
    {"slanted_through_a_thin_plate", thinPlate, {-15, 7, -3}, {15, -7, 3}, {15, 0, 3}},
    {"through_a_triangle_sheet", sheet, {2, 30, 3}, {2, -30, 3}, {2, 0, 3}},
};

class OneTickJump : public ::testing::TestWithParam<JumpCase> {};

TEST_P(OneTickJump, FreeSpaceIsCrossedAtOnceAndSurfacesStillHold)
{
    const JumpCase &c = GetParam();
    HapticSceneFixture f(std::string("jump ") + c.name);
    c.build(f);
    f.stylus.setPosition(c.tip_from);
    f.scene.runServoTicks(600); // past the start-up ramp, proxy at the start
    ASSERT_LT(dist(f.proxy(), c.tip_from), kTol_mm);
    f.stylus.setPosition(c.tip_to);
    f.scene.runServoTicks(1);
    const gstPoint proxy = f.proxy();
    EXPECT_LT(dist(proxy, c.expected_proxy), kTol_mm)
        << "proxy " << proxy.x << " " << proxy.y << " " << proxy.z;
    const gstPoint expected_force = (c.expected_proxy - c.tip_to) * kStiffness_n_per_mm;
    if (dist(expected_force, {0, 0, 0}) == 0.0) {
        EXPECT_EQ(dist(f.phantom.getLastForce(), {0, 0, 0}), 0.0) << "no pull in free space";
    } else {
        // Into a surface: the push is along the stretch (clamped to 3.3 N).
        const gstVector force = f.phantom.getLastForce();
        EXPECT_GT(force.x * expected_force.x + force.y * expected_force.y +
                      force.z * expected_force.z,
                  0.0);
    }
    // Held there: the proxy stays on the surface while the tip stays put.
    f.scene.runServoTicks(20);
    EXPECT_LT(dist(f.proxy(), c.expected_proxy), kTol_mm);
}

INSTANTIATE_TEST_SUITE_P(Table, OneTickJump, ::testing::ValuesIn(kJumpCases),
                         [](const auto &info) { return std::string(info.param.name); });

// Tiny cubes at the corners of a metre-wide box make the two finest levels
// span that box, so a jump across it costs more grid cells than one tick may
// search. The proxy then gets there over a few ticks, and a plate in the way
// still holds.
TEST(ProxySearchBudget, AJumpTooCostlyForOneTickArrivesLaterAndNeverCrossesAPlate)
{
    for (const bool plate : {false, true}) {
        HapticSceneFixture f(plate ? "budget with plate" : "budget free");
        f.addCube({-500, -500, -500}, 0.4); // finest cells (0.5 mm)
        f.addCube({500, 500, 500}, 0.4);
        f.addCube({-500, 500, -500}, 0.9); // next level (1 mm)
        f.addCube({500, -500, 500}, 0.9);
        if (plate)
            f.addCube({400, 0, 0}, 0.1, 40, 40); // face towards the jump at x = 399.95
        const gstPoint from{-490, 3, 1}, to{490, -2, -1};
        f.stylus.setPosition(from);
        f.scene.runServoTicks(1);
        f.stylus.setPosition(to);
        f.scene.runServoTicks(1);
        gstPoint previous = f.proxy();
        EXPECT_GT(dist(previous, to), 1.0) << "one tick searched the whole metre";
        int ticks = 1;
        for (; ticks < 50 && dist(f.proxy(), to) > kTol_mm; ++ticks) {
            f.scene.runServoTicks(1);
            ASSERT_LT(f.proxy().x, plate ? 399.95 : 490 + kTol_mm) << "tick " << ticks;
            ASSERT_GE(f.proxy().x, previous.x - kTol_mm) << "the proxy went back";
            previous = f.proxy();
        }
        if (plate) {
            EXPECT_NEAR(f.proxy().x, 399.95, kTol_mm);
        } else {
            EXPECT_LT(dist(f.proxy(), to), kTol_mm) << "still " << dist(f.proxy(), to) << " mm off";
            EXPECT_LT(ticks, 20);
        }
    }
}

struct MeshSideCase {
    const char *name;
    gstTriPolyMeshHaptic::TouchableFrom_ side;
    double approach_y; // start above (+) or below (-) the sheet
    bool blocked;
};

class MeshSide : public ::testing::TestWithParam<MeshSideCase> {};

TEST_P(MeshSide, ASheetHoldsOnlyFromItsTouchableSide)
{
    const MeshSideCase &c = GetParam();
    HapticSceneFixture f(std::string("mesh ") + c.name);
    // Square sheet in y = 0. Corners listed clockwise seen from +y, so its
    // front faces +y.
    gstTriPolyMesh mesh;
    mesh.createVertex({-10, 0, -10}, 0);
    mesh.createVertex({10, 0, -10}, 1);
    mesh.createVertex({10, 0, 10}, 2);
    mesh.createVertex({-10, 0, 10}, 3);
    ASSERT_NE(mesh.createTriPoly(0, 1, 2, gstTriPolyMesh::kAssignId), nullptr);
    ASSERT_NE(mesh.createTriPoly(0, 2, 3, gstTriPolyMesh::kAssignId), nullptr);
    ASSERT_EQ(mesh.getNumPolygons(), 2);
    gstTriPolyMeshHaptic shape(&mesh);
    shape.setTouchableFrom(c.side);
    f.root.addChild(&shape);

    const gstPoint start{1, c.approach_y, 1};
    const gstPoint end{1, -c.approach_y / 3, 1}; // through the sheet
    f.stylus.setPosition(start);
    f.scene.runServoTicks(1);
    f.moveTip(start, end);
    if (c.blocked)
        EXPECT_NEAR(f.proxy().y, 0.0, kTol_mm);
    else
        EXPECT_LT(dist(f.proxy(), end), kTol_mm);
    f.root.removeChild(&shape);
}

const MeshSideCase kMeshSideCases[] = {
    {"front_from_front", gstTriPolyMeshHaptic::FRONT, 5, true},
    {"front_from_back", gstTriPolyMeshHaptic::FRONT, -5, false},
    {"back_from_back", gstTriPolyMeshHaptic::BACK, -5, true},
    {"both_from_back", gstTriPolyMeshHaptic::FRONT_AND_BACK, -5, true},
};
INSTANTIATE_TEST_SUITE_P(Table, MeshSide, ::testing::ValuesIn(kMeshSideCases),
                         [](const auto &info) { return std::string(info.param.name); });

TEST(ProxyContactTransform, RowVectorPlacementComposesChildThenParent)
{
    // Parent turns 90 degrees about z (x -> y), child moves 10 along its own x:
    // row vectors give the child's centre at (0, 10, 0) in the world.
    HapticSceneFixture f("composition");
    gstSeparator parent, child;
    gstCube cube;
    cube.setWidth(2);
    cube.setHeight(2);
    cube.setLength(2);
    parent.setTransformMatrix(gstTransformMatrix(0, 1, 0, 0, -1, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1));
    child.setTranslate({10, 0, 0});
    child.addChild(&cube);
    parent.addChild(&child);
    f.root.addChild(&parent);
    const gstPoint centre = cube.getCumulativeTransformMatrix().fromLocal({0, 0, 0});
    EXPECT_LT(dist(centre, {0, 10, 0}), 1e-12);
    f.stylus.setPosition({0, 10, 4});
    f.scene.runServoTicks(1);
    f.moveTip({0, 10, 4}, {0, 10, 0.5});
    EXPECT_NEAR(f.proxy().z, 1.0, kTol_mm);
    f.root.removeChild(&parent);
}

} // namespace
