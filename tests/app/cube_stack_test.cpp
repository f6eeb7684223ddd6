// cubeStack: where the n^3 unit cubes go, and that the index arrays hold
// each cube's own nodes.
#include "SculptCube.h"
#include "cubeStack.h"

#include "haptics/gstCube.h"
#include "haptics/gstSeparator.h"

#include <Inventor/SoDB.h>
#include <Inventor/nodes/SoCube.h>
#include <Inventor/nodes/SoMatrixTransform.h>

#include <gtest/gtest.h>

namespace {

// One stack size, its start corner, and the expected centres of its first and last cubes.
struct Placement {
    int n;
    SbVec3f origin;
    SbVec3f first_centre; // cube (0, 0, 0)
    SbVec3f last_centre;  // cube (n-1, n-1, n-1)
};

class CubeStackPlacement : public ::testing::TestWithParam<Placement> {
  protected:
    static void SetUpTestSuite() { SoDB::init(); }
};

// Maps the local origin through the Inventor transform's matrix, which gives where the cube is
// drawn.
SbVec3f drawnCentre(SculptCube *cube)
{
    SbVec3f c;
    cube->transform->matrix.getValue().multVecMatrix(SbVec3f(0, 0, 0), c);
    return c;
}

// Maps the local origin through the GHOST node's transform, which gives where the cube is felt;
// both centres must agree.
SbVec3f feltCentre(SculptCube *cube)
{
    const gstPoint p = cube->getGHOSTNode()->getTransformMatrix().fromLocal(gstPoint(0, 0, 0));
    return SbVec3f(float(p.x), float(p.y), float(p.z));
}

TEST_P(CubeStackPlacement, UnitCubesOneApartFromTheStartCorner)
{
    const Placement &p = GetParam();
    cubeStack stack;
    stack.setSize(p.n);
    // makeCube fills the arrays sized by setSize, so it is called after it.
    stack.makeCube(p.origin);
    ASSERT_EQ(stack.size, p.n);
    // Expected centre of (i, j, k), computed from the first cube, not from
    // the loop's running position.
    for (int i = 0; i < p.n; ++i)
        for (int j = 0; j < p.n; ++j)
            for (int k = 0; k < p.n; ++k) {
                SculptCube *cube = stack.sculptCubes[i][j][k];
                ASSERT_NE(cube, nullptr);
                // Cubes are one unit apart. For n=3 at the origin, cube (2,1,0) is expected at
                // (1.5,-0.5,-0.5)+(2,1,0) = (3.5,0.5,-0.5).
                const SbVec3f want = p.first_centre + SbVec3f(float(i), float(j), float(k));
                EXPECT_TRUE(drawnCentre(cube).equals(want, 1e-5f)) << i << j << k;
                EXPECT_TRUE(feltCentre(cube).equals(want, 1e-5f)) << i << j << k;
                EXPECT_FLOAT_EQ(cube->cube->width.getValue(), 1.0f);
                EXPECT_DOUBLE_EQ(cube->getGHOSTCube()->getWidth(), 1.0);
                EXPECT_EQ(stack.ts[i][j][k], cube->getOIVNode());
                EXPECT_EQ(stack.gs[i][j][k], cube->getGHOSTNode());
                EXPECT_EQ(cube->val, 0);
                EXPECT_EQ(cube->parent, nullptr);
            }
    const int last = p.n - 1;
    EXPECT_TRUE(drawnCentre(stack.sculptCubes[last][last][last]).equals(p.last_centre, 1e-5f));
    // Each cube is deleted here by the test.
    for (int i = 0; i < p.n; ++i)
        for (int j = 0; j < p.n; ++j)
            for (int k = 0; k < p.n; ++k)
                delete stack.sculptCubes[i][j][k];
}

// The expected first centres follow origin + (n/2+0.5, -n/2+0.5, -n/2+0.5) with integer division:
// n=8 at (10,-20,5) gives (14.5,-23.5,1.5).
INSTANTIATE_TEST_SUITE_P(
    CubeStack, CubeStackPlacement,
    ::testing::Values(
        Placement{1, SbVec3f(0, 0, 0), SbVec3f(0.5f, 0.5f, 0.5f), SbVec3f(0.5f, 0.5f, 0.5f)},
        // Odd n: y and z run -0.5, 0.5, 1.5 — not symmetric about the origin.
        Placement{3, SbVec3f(0, 0, 0), SbVec3f(1.5f, -0.5f, -0.5f), SbVec3f(3.5f, 1.5f, 1.5f)},
        Placement{8, SbVec3f(0, 0, 0), SbVec3f(4.5f, -3.5f, -3.5f), SbVec3f(11.5f, 3.5f, 3.5f)},
        Placement{8, SbVec3f(10, -20, 5), SbVec3f(14.5f, -23.5f, 1.5f),
                  SbVec3f(21.5f, -16.5f, 8.5f)}));

TEST(CubeStack, ResizingReplacesTheArrays)
{
    SoDB::init();
    cubeStack stack;
    stack.setSize(3);
    // Resizing from 3 to 2 before makeCube means only the 2x2x2 cubes exist and are deleted below.
    stack.setSize(2);
    stack.makeCube(SbVec3f(0, 0, 0));
    for (int i = 0; i < 2; ++i)
        for (int j = 0; j < 2; ++j)
            for (int k = 0; k < 2; ++k)
                delete stack.sculptCubes[i][j][k];
    // Destroyed without ever calling setSize.
    cubeStack never_sized; // nothing to release
    cubeStack empty;
    // With size 0, makeCube is expected to leave sculptCubes null.
    empty.setSize(0);
    empty.makeCube(SbVec3f(0, 0, 0));
    EXPECT_EQ(empty.sculptCubes, nullptr);
}

} // namespace
