// A carve is decided from one servo sample: the tip and the button of the
// same tick. Between two passes of VoxmoldApp::update() the servo loop is run
// tick by tick, so "the button went up and the stylus moved on before the
// carving pass" is exact, not a matter of time. (The loop's pass counter is
// program-wide: this runs as one sequence in its own process.)
#include "app_fixture.h"
#include "scene_census.h"

#include <Inventor/nodes/SoSeparator.h>

#include <vector>

namespace {

struct Cell {
    int x, y, z; // lowest corner, mm
};

class SameSample : public PassingAppFixture {
  protected:
    // Passes until the next one is the `k`-th after a multiple of 50 (the
    // passes that may carve with a held button are the multiples).
    void passUntilNextIs(int k)
    {
        while ((passes + 1) % 50 != k % 50)
            pass();
    }
    void step(double x, double y, double z, bool button)
    {
        stylus().set(gstPoint(x, y, z), button);
        app->m_hapScene->runServoTicks(2);
    }
    bool filled(const Cell &c)
    {
        for (const census::Box &b : census::drawnCubes(app->newCubeSep))
            if (b.contains(c.x + 0.5f, c.y + 0.5f, c.z + 0.5f))
                return true;
        return false;
    }
};

TEST_F(SameSample, ACarveLandsOnlyWhereTheButtonWasDownInTheSampleItCameFrom)
{
    struct Case {
        const char *name;
        // The stylus seen held by the pass before a carving pass, then what
        // happens before the carving pass itself.
        double held[3];
        std::vector<std::vector<double>> before; // x, y, z, button
        std::vector<Cell> carved, kept;
    };
    const Case cases[] = {
        // The measured case: presses on a row of cells, the stylus moving on
        // with the button up between them; the carving pass came after the
        // release and once carved where the stylus was then.
        {"released and moved on before the carving pass",
         {4.5, -3.5, 2.5},
         {{4.5, -3.5, 2.5, 0}, {4.5, -2.5, 2.5, 0}},
         {{4, -4, 2}},
         {{4, -3, 2}}},
        {"still held, moved on: carves where the tip is now",
         {-6.5, 5.5, -2.5},
         {{-6.5, 7.5, -2.5, 1}},
         {{-7, 7, -3}},
         {{-7, 5, -3}}},
        {"pressed only in the carving pass's own sample: carves there at once",
         {9.5, 9.5, 20.5},
         {{-9.5, 1.5, 4.5, 1}},
         {{-10, 1, 4}},
         {}},
    };
    pass(); // rests away from the block, button up
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        passUntilNextIs(49);
        const bool pressed = c.held[2] < 16.0; // the third case starts away, button up
        step(c.held[0], c.held[1], c.held[2], pressed);
        pass(); // sees the stylus held (or away); this pass does not carve
        ASSERT_EQ((passes + 1) % 50, 0);
        for (const std::vector<double> &s : c.before)
            step(s[0], s[1], s[2], s[3] != 0);
        pass(); // the carving pass
        for (const Cell &cell : c.carved)
            EXPECT_FALSE(filled(cell))
                << "not carved: " << cell.x << " " << cell.y << " " << cell.z;
        for (const Cell &cell : c.kept)
            EXPECT_TRUE(filled(cell)) << "carved: " << cell.x << " " << cell.y << " " << cell.z;
        // Let go, away from the block, before the next case.
        step(0, 0, 100, false);
        pass();
        const std::size_t settled = census::drawnCubes(app->newCubeSep).size();
        pass();
        EXPECT_EQ(census::drawnCubes(app->newCubeSep).size(), settled);
    }
    EXPECT_EQ(errors, 0);
}

} // namespace
