// The K key switches the tool between the sphere and the cube, once per
// press; the pointer shows the shape; the cube carves the box of its size
// centred on the tip's cell, whatever the block's cubes there.
#include "app_fixture.h"
#include "scene_census.h"

#include <Inventor/nodes/SoCube.h>
#include <Inventor/nodes/SoSeparator.h>
#include <Inventor/nodes/SoSphere.h>

namespace {

int keys[ZOZO_NUM_DEVICES];
int fakeKeys(ZOZODevice d) { return keys[d]; }

using ToolKey = AppFixture;

bool filledAt(VoxmoldApp *app, float x, float y, float z)
{
    for (const census::Box &b : census::drawnCubes(app->newCubeSep))
        if (b.contains(x, y, z))
            return true;
    return false;
}

// The pointer's shape node: the one after "phantom_transform".
SoNode *pointerShape(VoxmoldApp *app)
{
    SoSeparator *sep = static_cast<SoSeparator *>(SoNode::getByName("phantom_graphic_separator"));
    return sep && sep->getNumChildren() == 2 ? sep->getChild(1) : nullptr;
}

TEST_F(ToolKey, KSwitchesTheShapeOncePerPressAndTheCubeCarvesItsBox)
{
    app->m_keyDown = fakeKeys;
    auto pass = [&] {
        ::testing::internal::CaptureStderr();
        app->update();
        ::testing::internal::GetCapturedStderr();
    };
    EXPECT_EQ(app->toolShape(), ToolShape::Sphere);
    EXPECT_EQ(pointerShape(app), app->ptr);
    keys[ZOZO_KKEY] = 1;
    pass();
    pass(); // held: no second switch
    EXPECT_EQ(app->toolShape(), ToolShape::Cube);
    SoNode *shown = pointerShape(app);
    ASSERT_NE(shown, nullptr);
    ASSERT_TRUE(shown->isOfType(SoCube::getClassTypeId()));
    app->setToolRadius(2.5f);
    EXPECT_EQ(static_cast<SoCube *>(shown)->width.getValue(), 5.0f) << "edge twice the radius";

    // Edge 4 (the level of radius 2.5) centred on the cell at (3, -4, 7):
    // cells 1 .. 4, -6 .. -3 and 5 .. 8, across octree cubes of the block.
    const float tip[3] = {3, -4, 7};
    app->carveCells({app->tool().carveAt(tip)});
    const struct {
        float x, y, z;
        bool filled;
    } cells[] = {
        {1.5f, -5.5f, 5.5f, false}, {4.5f, -2.5f, 8.5f, false}, {2.5f, -3.5f, 6.5f, false},
        {0.5f, -4.5f, 6.5f, true},  {5.5f, -4.5f, 6.5f, true},  {2.5f, -6.5f, 6.5f, true},
        {2.5f, -1.5f, 6.5f, true},  {2.5f, -4.5f, 4.5f, true},  {2.5f, -4.5f, 9.5f, true},
    };
    for (const auto &c : cells)
        EXPECT_EQ(filledAt(app, c.x, c.y, c.z), c.filled) << c.x << " " << c.y << " " << c.z;

    keys[ZOZO_KKEY] = 0;
    pass();
    keys[ZOZO_KKEY] = 1;
    pass();
    EXPECT_EQ(app->toolShape(), ToolShape::Sphere);
    EXPECT_EQ(pointerShape(app), app->ptr);
    keys[ZOZO_KKEY] = 0;
}

} // namespace
