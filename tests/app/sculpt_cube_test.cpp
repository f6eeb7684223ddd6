// SculptCube: both faces built alike, sized alike, placed alike; ownership by
// reference counts; the touch and graphics callbacks.
#include "SculptCube.h"

#include "haptics/gstCallbacks.h"
#include "haptics/gstCube.h"
#include "haptics/gstSeparator.h"
#include "haptics/gstShape.h"

#include <Inventor/SbLinear.h>
#include <Inventor/SoDB.h>
#include <Inventor/nodes/SoCube.h>
#include <Inventor/nodes/SoMaterial.h>
#include <Inventor/nodes/SoMatrixTransform.h>
#include <Inventor/nodes/SoSeparator.h>
#include <Inventor/nodes/SoTransformSeparator.h>

#include <gtest/gtest.h>

namespace {

class SculptCubeTest : public ::testing::Test {
  protected:
    // Coin's database is initialised once before any test, because SculptCube creates Inventor
    // nodes.
    static void SetUpTestSuite() { SoDB::init(); }
};

// Counts notifications and keeps the last subject, which OnlyTouchEventsNotify checks.
struct Counter : Observer {
    int calls = 0;
    Subject *last = nullptr;
    void update(Subject *s) override
    {
        ++calls;
        last = s;
    }
};

TEST_F(SculptCubeTest, ConstructionBuildsBothFaces)
{
    SculptCube cube;
    EXPECT_EQ(cube.val, 0);
    EXPECT_EQ(cube.avail, 1);
    EXPECT_EQ(cube.getOIVNodeId(), 0);
    // A new drawn face has only the transform and the material; setSize adds the SoCube as a third
    // child.
    ASSERT_EQ(cube.getOIVNode()->getNumChildren(), 2);
    EXPECT_EQ(cube.getOIVNode()->getChild(0), cube.transform);
    EXPECT_EQ(cube.getOIVNode()->getChild(1), cube.material);
    ASSERT_EQ(cube.getGHOSTNode()->getNumChildren(), 1);
    EXPECT_EQ(cube.getGHOSTNode()->getChild(0), cube.getGHOSTCube());
    for (int i = 0; i < 8; ++i)
        EXPECT_EQ(cube.child[i], nullptr);
    // One reference of its own on each node, the separator's on its children.
    EXPECT_EQ(cube.separator->getRefCount(), 1);
    EXPECT_EQ(cube.cube->getRefCount(), 1);
    EXPECT_EQ(cube.transform->getRefCount(), 2);
    EXPECT_EQ(cube.material->getRefCount(), 2);
}

// Deleting the SculptCube drops only its own references. The scene keeps the separator, and the
// separator keeps the box and its size.
TEST_F(SculptCubeTest, DrawnFaceOutlivesTheCubeWhileTheSceneHoldsIt)
{
    SoSeparator *scene = new SoSeparator;
    scene->ref();
    SculptCube *cube = new SculptCube;
    cube->setSize(4.0f);
    scene->addChild(cube->getOIVNode());
    SoCube *box = cube->getOIVCube();
    delete cube;
    ASSERT_EQ(scene->getNumChildren(), 1);
    SoTransformSeparator *face = static_cast<SoTransformSeparator *>(scene->getChild(0));
    // After the delete only the scene's reference is left.
    EXPECT_EQ(face->getRefCount(), 1);
    ASSERT_EQ(face->getNumChildren(), 3);
    EXPECT_EQ(face->getChild(2), box);
    EXPECT_FLOAT_EQ(box->width.getValue(), 4.0f);
    scene->unref();
}

TEST_F(SculptCubeTest, SetSizeGivesBothBoxesTheSameEdge)
{
    SculptCube cube;
    cube.setSize(2.5f);
    // setSize writes one value to all three SoCube fields and to all three gstCube dimensions.
    ASSERT_EQ(cube.getOIVNode()->getNumChildren(), 3);
    EXPECT_EQ(cube.getOIVNode()->getChild(2), cube.getOIVCube());
    EXPECT_FLOAT_EQ(cube.cube->width.getValue(), 2.5f);
    EXPECT_FLOAT_EQ(cube.cube->height.getValue(), 2.5f);
    EXPECT_FLOAT_EQ(cube.cube->depth.getValue(), 2.5f);
    EXPECT_DOUBLE_EQ(cube.getGHOSTCube()->getWidth(), 2.5);
    EXPECT_DOUBLE_EQ(cube.getGHOSTCube()->getHeight(), 2.5);
    EXPECT_DOUBLE_EQ(cube.getGHOSTCube()->getLength(), 2.5);
}

// A matrix with no symmetry: a transposed copy would move the felt cube.
SbMatrix lopsided()
{
    // Translation (3,-5,7), a rotation of 0.7 about (1,2,3) and scale (1,2,0.5). Unequal scales
    // and a slanted axis make m differ from its transpose.
    SbMatrix m;
    m.setTransform(SbVec3f(3, -5, 7), SbRotation(SbVec3f(1, 2, 3), 0.7f), SbVec3f(1, 2, 0.5f));
    return m;
}

TEST_F(SculptCubeTest, SetTransformPlacesBothFacesAlike)
{
    SculptCube cube;
    const SbMatrix m = lopsided();
    cube.setTransform(m);
    // Tolerance 0: setTransform puts m into the drawn transform with no change.
    EXPECT_TRUE(cube.transform->matrix.getValue().equals(m, 0.0f));
    const gstTransformMatrix felt = cube.getGHOSTNode()->getTransformMatrix();
    // Entry by entry, felt(r,c) must equal m[r][c]; a swap of rows and columns would fail with
    // this matrix.
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c)
            EXPECT_DOUBLE_EQ(felt.get(r, c), double(m[r][c])) << r << "," << c;
    // Both faces map a point to the same place.
    SbVec3f drawn;
    // The drawn face maps the row vector through SbMatrix, and the felt face maps through
    // fromLocal; both must give the same point for (1,1,1).
    m.multVecMatrix(SbVec3f(1, 1, 1), drawn);
    const gstPoint touched = felt.fromLocal(gstPoint(1, 1, 1));
    EXPECT_NEAR(touched.x, drawn[0], 1e-4);
    EXPECT_NEAR(touched.y, drawn[1], 1e-4);
    EXPECT_NEAR(touched.z, drawn[2], 1e-4);
}

TEST_F(SculptCubeTest, GraphicsCallbackCopiesTheFeltPlacement)
{
    SculptCube cube;
    const SbMatrix m = lopsided();
    cube.setTransform(m);
    gstGraphicsData data{cube.getGHOSTNode()->getTransformMatrix()};
    // GraphicCB copies data.transform into the drawn transform. Here that is m again, so the drawn
    // matrix must stay m within 1e-6.
    SculptCube::GraphicCB(cube.getGHOSTNode(), &data, &cube);
    EXPECT_TRUE(cube.transform->matrix.getValue().equals(m, 1e-6f));

    // Without a drawn transform nothing is touched.
    SoMatrixTransform *kept = cube.transform;
    // With the drawn transform nulled, GraphicCB must write nothing. After it is restored it still
    // holds m, not the (9,9,9) translation.
    cube.transform = nullptr;
    data.transform = gstTransformMatrix::translation(gstPoint(9, 9, 9));
    SculptCube::GraphicCB(cube.getGHOSTNode(), &data, &cube);
    cube.transform = kept;
    EXPECT_TRUE(cube.transform->matrix.getValue().equals(m, 1e-6f));
}

TEST_F(SculptCubeTest, OnlyTouchEventsNotify)
{
    SculptCube cube;
    Counter counter;
    cube.attach(&counter);
    const struct {
        int id;
        int calls;
    } events[] = {{gstShape::TOUCHED, 1}, {gstShape::UNTOUCHED, 1}, {0, 0}, {99, 0}};
    for (const auto &e : events) {
        counter.calls = 0;
        gstEvent event{e.id, cube.getGHOSTCube()};
        SculptCube::EventCB(cube.getGHOSTCube(), &event, &cube);
        EXPECT_EQ(counter.calls, e.calls) << "event " << e.id;
    }
    // Observers are handed the SculptCube itself as subject, not its gstCube.
    EXPECT_EQ(counter.last, &cube);
}

TEST_F(SculptCubeTest, SettersReachTheMaterial)
{
    SculptCube cube;
    // An uncoloured cube takes the colour it inherits (its octree root's).
    EXPECT_TRUE(cube.material->diffuseColor.isIgnored());
    EXPECT_TRUE(cube.material->transparency.isIgnored());
    cube.setDiffuseColor(SbVec3f(0.1f, 0.2f, 0.3f));
    // Setting a colour stops the field from being ignored, so the cube no longer inherits its
    // colour.
    EXPECT_FALSE(cube.material->diffuseColor.isIgnored());
    cube.setTransparency(0.25f);
    // Exactly one diffuse colour is stored, the one that was set.
    EXPECT_EQ(cube.material->diffuseColor.getNum(), 1);
    EXPECT_TRUE(cube.material->diffuseColor[0] == SbColor(0.1f, 0.2f, 0.3f));
    EXPECT_FLOAT_EQ(cube.material->transparency[0], 0.25f);
}

} // namespace
