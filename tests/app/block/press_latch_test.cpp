// Stylus presses that the interaction loop never saw while they lasted: a
// press and release between two passes of VoxmoldApp::update() still carves,
// once, where it was pressed. The servo loop is run tick by tick between the
// passes, so "shorter than a pass" is exact, not a matter of time. The pass
// counter is program-wide: this runs as one sequence in its own process.
#include "app_fixture.h"
#include "scene_census.h"

#include "SculptCube.h"

#include <Inventor/nodes/SoSeparator.h>

#include <vector>

namespace {

bool filledAt(VoxmoldApp *app, float x, float y, float z)
{
    for (const census::Box &b : census::drawnCubes(app->newCubeSep))
        if (b.contains(x, y, z))
            return true;
    return false;
}

// The stylus at a place with the button, then `ticks` servo ticks.
struct Step {
    double x, y, z;
    bool button;
    int ticks;
};

// A 1 mm cell by its lowest corner.
struct Cell {
    int x, y, z;
};

struct Case {
    const char *name;
    std::vector<Step> between; // what happens between two passes
    std::vector<Cell> carved;  // cells empty after the second pass
    std::vector<Cell> kept;    // cells still filled
};

class PressLatch : public PassingAppFixture {
  protected:
    bool filled(const Cell &c) { return filledAt(app, c.x + 0.5f, c.y + 0.5f, c.z + 0.5f); }
};

TEST_F(PressLatch, APressBetweenTwoPassesCarvesOnceWhereItWasPressedAndAHeldOneAsBefore)
{
    const Case cases[] = {
        {"pressed and released in one tick, released elsewhere",
         {{5.2, 5.7, 5.1, true, 0}, {9.5, 5.5, 5.5, false, 1}},
         {{5, 5, 5}},
         {{9, 5, 5}}},
        {"held for some ticks while moving, released between the passes",
         {{-3.5, 2.5, 7.5, true, 4}, {-7.5, 2.5, 7.5, true, 4}, {-7.5, 2.5, 7.5, false, 2}},
         {{-4, 2, 7}},
         {{-8, 2, 7}}},
        {"three presses between the same two passes",
         {{1.5, -4.5, 0.5, true, 1},
          {1.5, -4.5, 0.5, false, 1},
          {3.5, -4.5, 0.5, true, 1},
          {3.5, -4.5, 0.5, false, 1},
          {5.5, -4.5, 0.5, true, 0},
          {5.5, -4.5, 0.5, false, 1}},
         {{1, -5, 0}, {3, -5, 0}, {5, -5, 0}},
         {{2, -5, 0}, {4, -5, 0}}},
        {"pressed outside the block, released inside",
         {{20.5, 0, 0, true, 1}, {8.5, 0, 0, false, 1}},
         {},
         {{8, 0, 0}}},
    };
    pass(); // the stylus rests away from the block, button up
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_NE((passes + 1) % 50, 0) << "the next pass would carve by the held button";
        for (const Step &s : c.between) {
            stylus().set(gstPoint(s.x, s.y, s.z), s.button);
            app->m_hapScene->runServoTicks(s.ticks);
        }
        pass();
        EXPECT_EQ(app->m_stylusButtonOn, 0);
        for (const Cell &cell : c.carved)
            EXPECT_FALSE(filled(cell))
                << "not carved: " << cell.x << " " << cell.y << " " << cell.z;
        for (const Cell &cell : c.kept)
            EXPECT_TRUE(filled(cell)) << "carved: " << cell.x << " " << cell.y << " " << cell.z;
        // Once only: the block stays as it is over further passes.
        const int before = census::drawnCubes(app->newCubeSep).size();
        for (int i = 0; i < 3; ++i)
            pass();
        EXPECT_EQ(int(census::drawnCubes(app->newCubeSep).size()), before);
    }

    // A press that the loop sees held is carved by the held button, every 50
    // passes where the stylus is; when that has carved, the release adds
    // nothing where it was pressed.
    stylus().set(gstPoint(2.5, 2.5, -6.5), true);
    app->m_hapScene->runServoTicks(2);
    pass(); // sees the press, held
    stylus().set(gstPoint(10.5, 2.5, -6.5), true);
    app->m_hapScene->runServoTicks(2);
    while (passes % 50 != 0)
        pass(); // a multiple of 50 carves where the stylus is now
    EXPECT_FALSE(filledAt(app, 10.5f, 2.5f, -6.5f));
    stylus().set(gstPoint(10.5, 2.5, -6.5), false);
    app->m_hapScene->runServoTicks(2);
    pass();
    pass();
    EXPECT_EQ(app->m_stylusButtonOn, 0);
    EXPECT_TRUE(filledAt(app, 2.5f, 2.5f, -6.5f)) << "carved again where it was pressed";
    EXPECT_EQ(errors, 0);
}

} // namespace
