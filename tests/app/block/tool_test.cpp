// The tool's cells, for both shapes, against a computation of its own: the
// sphere's cube is the octree cube the tip's cell falls in (cell / edge the
// same on every axis), the cube's box is every cell whose distance from the
// tip's cell, per axis, lies in [-edge/2, edge/2). The aligned cubes the tool
// gives must cover exactly those cells, each once.
#include "BlockLedger.h"
#include "Tool.h"

#include <gtest/gtest.h>

#include <cmath>
#include <set>
#include <tuple>

namespace {

using Cell = std::tuple<int, int, int>;

// Brute force over all 32³ cells. For the sphere, a cell is in when cell / edge matches the tip's
// on every axis: level 2 at 5, 6, 7 gives cells 4..7 on each axis, 64 cells. For the cube, the
// offset on each axis lies in [-edge/2, edge - edge/2). Level 2 at x 5 gives 3..6, and level 0
// gives just the tip's cell, since its upper bound is 1, not 0. Cells past the block's edge are
// never counted.
std::set<Cell> expected(ToolShape shape, int level, int x, int y, int z)
{
    const int edge = 1 << level;
    std::set<Cell> out;
    for (int k = 0; k < 32; ++k)
        for (int j = 0; j < 32; ++j)
            for (int i = 0; i < 32; ++i) {
                bool in = false;
                if (shape == ToolShape::Sphere)
                    in = i / edge == x / edge && j / edge == y / edge && k / edge == z / edge;
                else
                    in = i - x >= -(edge / 2) && i - x < edge - edge / 2 && j - y >= -(edge / 2) &&
                         j - y < edge - edge / 2 && k - z >= -(edge / 2) && k - z < edge - edge / 2;
                if (in)
                    out.insert(Cell(i, j, k));
            }
    return out;
}

TEST(Tool, CellsOfBothShapesMatchAnIndependentCountOfTheirCells)
{
    struct Row {
        ToolShape shape;
        int level, x, y, z;
    };
    // The rows reach the block's edges. The level-3 cube at 0, 31, 1 is cut to 4 cells on x, 5 on
    // y and 5 on z. Level 5 at 16 covers the whole block, but at 0 only 16³ cells.
    const Row rows[] = {
        {ToolShape::Sphere, 0, 5, 6, 7},   {ToolShape::Sphere, 2, 5, 6, 7},
        {ToolShape::Sphere, 4, 31, 0, 17}, {ToolShape::Sphere, 5, 3, 3, 3},
        {ToolShape::Cube, 0, 5, 6, 7},     {ToolShape::Cube, 1, 8, 8, 8},
        {ToolShape::Cube, 2, 5, 6, 7},     {ToolShape::Cube, 3, 15, 16, 17},
        {ToolShape::Cube, 3, 0, 31, 1},    {ToolShape::Cube, 5, 16, 16, 16},
        {ToolShape::Cube, 5, 0, 0, 0},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(std::string(r.shape == ToolShape::Cube ? "cube" : "sphere") + " level " +
                     std::to_string(r.level) + " at " + std::to_string(r.x) + " " +
                     std::to_string(r.y) + " " + std::to_string(r.z));
        CarveCell carve;
        carve.x = std::uint8_t(r.x), carve.y = std::uint8_t(r.y), carve.z = std::uint8_t(r.z);
        carve.level = std::uint8_t(r.level);
        carve.shape = r.shape;
        const std::set<Cell> want = expected(r.shape, r.level, r.x, r.y, r.z);

        // A multiset, so a cell that two cubes both give is counted twice and the size check below
        // catches it; a set would hide it.
        std::multiset<Cell> got;
        for (const CarveCell &c : Tool::cubes(carve)) {
            EXPECT_EQ(c.shape, ToolShape::Sphere);
            const int e = 1 << c.level;
            EXPECT_TRUE(c.x % e == 0 && c.y % e == 0 && c.z % e == 0) << "not aligned";
            for (int k = c.z; k < c.z + e; ++k)
                for (int j = c.y; j < c.y + e; ++j)
                    for (int i = c.x; i < c.x + e; ++i)
                        got.insert(Cell(i, j, k));
        }
        EXPECT_EQ(got.size(), want.size()) << "a cell twice, or cells missing";
        EXPECT_TRUE(std::set<Cell>(got.begin(), got.end()) == want);

        // Tool::removes must agree cell by cell with the same set. The ledger must then report
        // exactly that many newly removed cells, and none on a second carve.
        int removes = 0;
        for (int k = 0; k < 32; ++k)
            for (int j = 0; j < 32; ++j)
                for (int i = 0; i < 32; ++i)
                    if (Tool::removes(carve, i, j, k)) {
                        ++removes;
                        EXPECT_TRUE(want.count(Cell(i, j, k)));
                    }
        EXPECT_EQ(removes, int(want.size()));

        BlockLedger ledger;
        EXPECT_EQ(ledger.remove(carve), int(want.size()));
        EXPECT_TRUE(ledger.removed(carve));
        EXPECT_EQ(ledger.remove(carve), 0) << "removed twice";
    }
}

TEST(Tool, TheTipSetsTheCellAndTheRadiusTheLevelForEitherShape)
{
    struct Row {
        float at[3];
        float radius;
        ToolShape shape;
        CarveCell carve;
    };
    // The tip's cell is its position plus 16 on each axis, held within 0..31: 0 gives 16, -16
    // gives 0, and 40 and -40 give 31 and 0. The radius 99 yields level 4 once setRadius bounds
    // it, and -4 yields level 0.
    const Row rows[] = {
        {{0, 0, 0}, 0.5f, ToolShape::Sphere, {16, 16, 16, 0, ToolShape::Sphere}},
        {{-16, 15, -1}, 2.5f, ToolShape::Cube, {0, 31, 15, 2, ToolShape::Cube}},
        {{40, -40, 3}, 99.0f, ToolShape::Cube, {31, 0, 19, 4, ToolShape::Cube}},
        {{3, 3, 3}, -4.0f, ToolShape::Sphere, {19, 19, 19, 0, ToolShape::Sphere}},
    };
    for (const Row &r : rows) {
        Tool tool;
        tool.setShape(r.shape);
        tool.setRadius(r.radius);
        EXPECT_TRUE(tool.carveAt(r.at) == r.carve) << r.radius;
    }
    // The radius stays one carving can use.
    Tool tool;
    // A NaN radius is replaced by the minimum, not kept.
    tool.setRadius(std::nanf(""));
    EXPECT_EQ(tool.radius_mm(), Tool::kMinRadius_mm);
    tool.setRadius(1e9f);
    EXPECT_EQ(tool.radius_mm(), Tool::kMaxRadius_mm);
}

} // namespace
