// VoxmoldApp::update(), pass by pass. The pass counter is program-wide and
// starts at 0, so this runs as one sequence in its own process: each step
// relies on the count the earlier ones left.
#include "app_fixture.h"
#include "scene_census.h"

#include "SculptCube.h"

#include "haptics/gstPHANToM.h"

#include <Inventor/nodes/SoSeparator.h>
#include <Inventor/nodes/SoSphere.h>

#include <cstdio>
#include <regex>

namespace {

int keys[ZOZO_NUM_DEVICES];
int fakeKeys(ZOZODevice key) { return key >= 0 && key < ZOZO_NUM_DEVICES ? keys[key] : 0; }

bool filledAt(VoxmoldApp *app, float x, float y, float z)
{
    for (const census::Box &b : census::drawnCubes(app->newCubeSep))
        if (b.contains(x, y, z))
            return true;
    return false;
}

class UpdateLoop : public AppFixture {
  protected:
    int passes = 0;
    // Runs passes until the pass counter reaches `last`, quietly.
    void runTo(int last)
    {
        ::testing::internal::CaptureStderr();
        while (passes < last) {
            app->update();
            ++passes;
        }
        ::testing::internal::GetCapturedStderr();
    }
};

TEST_F(UpdateLoop, CarvingToolSizeAndReports)
{
    app->m_keyDown = fakeKeys;

    // Button held outside the block: 16.2 is cut to 16, which is outside.
    moveStylus(16.2, 0, 0, true);
    runTo(100);
    EXPECT_EQ(app->m_stylusButtonOn, 1);
    EXPECT_EQ(app->tempCube->val, 0) << "carved outside the block";

    // Inside: (15.9, 0, -15.9) is in the cell [15, 16] x [0, 1] x [-16, -15],
    // the one carved; carving waits for the next multiple of 50 passes.
    moveStylus(15.9, 0, -15.9, true);
    runTo(149);
    EXPECT_EQ(app->tempCube->val, 0);
    runTo(150);
    EXPECT_EQ(app->tempCube->val, 1);
    EXPECT_FALSE(filledAt(app, 15.5f, 0.5f, -15.5f)) << "the cell that holds the tip stays";
    EXPECT_TRUE(filledAt(app, 15.5f, 0.5f, -14.5f)) << "the cell beside the tip's was carved";
    EXPECT_TRUE(filledAt(app, 14.5f, 0.5f, -15.5f));

    // Released: the release is recorded at once, no carve at pass 200.
    moveStylus(5.2, 5.7, 5.1, false);
    runTo(151);
    EXPECT_EQ(app->m_stylusButtonOn, 0);
    runTo(249);
    EXPECT_TRUE(filledAt(app, 5.5f, 5.5f, 5.5f));

    // Pressed just before pass 250: the button and the tip of the one sample
    // that pass takes carve at once.
    moveStylus(5.2, 5.7, 5.1, true);
    runTo(249);
    EXPECT_TRUE(filledAt(app, 5.5f, 5.5f, 5.5f)) << "carved before a pass saw the press";
    runTo(250);
    EXPECT_EQ(app->m_stylusButtonOn, 1);
    EXPECT_FALSE(filledAt(app, 5.5f, 5.5f, 5.5f)) << "not carved on the pass that saw the press";
    moveStylus(5.2, 5.7, 5.1, false);

    // Key A: one step of 0.5 mm per 5000 passes, counted from the start.
    keys[ZOZO_AKEY] = 1;
    runTo(4999);
    EXPECT_FLOAT_EQ(app->ptr->radius.getValue(), 0.5f);
    runTo(5000);
    EXPECT_FLOAT_EQ(app->ptr->radius.getValue(), 1.0f);
    // A and B together shrink it.
    keys[ZOZO_BKEY] = 1;
    runTo(10000);
    EXPECT_FLOAT_EQ(app->ptr->radius.getValue(), 0.5f);
    // B held on: the tool stops at the smallest carve (a 1 mm cube), never
    // turning inside out, and the pointer sphere shows that radius.
    keys[ZOZO_AKEY] = 0;
    runTo(15000);
    EXPECT_FLOAT_EQ(app->toolRadius(), 0.5f);
    runTo(40000);
    EXPECT_FLOAT_EQ(app->toolRadius(), 0.5f) << "B held shrank the tool below 1 mm";
    EXPECT_FLOAT_EQ(app->ptr->radius.getValue(), 0.5f);
    keys[ZOZO_BKEY] = 0;

    // A held on: 0.5 mm a step up to the block's half edge, and no further.
    keys[ZOZO_AKEY] = 1;
    runTo(45000);
    EXPECT_FLOAT_EQ(app->toolRadius(), 1.0f);
    runTo(45000 + 30 * 5000);
    EXPECT_FLOAT_EQ(app->toolRadius(), 16.0f);
    runTo(45000 + 40 * 5000);
    EXPECT_FLOAT_EQ(app->toolRadius(), 16.0f) << "A held grew the tool beyond the block";
    EXPECT_FLOAT_EQ(app->ptr->radius.getValue(), 16.0f);
    keys[ZOZO_AKEY] = 0;
    // One step down from the top takes it off the bound at once.
    keys[ZOZO_BKEY] = 1;
    runTo(45000 + 41 * 5000);
    EXPECT_FLOAT_EQ(app->toolRadius(), 15.5f);
    keys[ZOZO_BKEY] = 0;

    // "\nrad=" and the radius the pass began with, on every pass.
    ::testing::internal::CaptureStderr();
    for (int i = 0; i < 7; ++i)
        app->update();
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "\nrad=15.5\nrad=15.5\nrad=15.5\nrad=15.5\nrad=15.5\nrad=15.5\nrad=15.5");

    // The space bar prints the contact point, on every pass it is held.
    keys[ZOZO_SPACEKEY] = 1;
    ::testing::internal::CaptureStderr();
    app->update();
    app->update();
    const std::string err = ::testing::internal::GetCapturedStderr();
    keys[ZOZO_SPACEKEY] = 0;
    gstPoint contact;
    app->m_phantom->getSCP_WC(contact);
    char line[200];
    std::snprintf(line, sizeof line, "Initial PHANToM Position: %g %g %g\n", contact.x, contact.y,
                  contact.z);
    EXPECT_EQ(err, "\nrad=15.5" + std::string(line) + "\nrad=15.5" + line);
}

} // namespace
