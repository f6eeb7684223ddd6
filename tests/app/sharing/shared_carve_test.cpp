// Carving a shared block: the same carves applied in different orders leave
// the same cubes, drawn and felt, and those cubes are what the set of removed
// cells alone says they must be (worked out here on a plain grid of cells,
// not with the program's octree or ledger). The mesh the block is drawn from
// stays in step with the cubes.
#include "app_fixture.h"
#include "removed_cells.h"
#include "scene_census.h"

#include "BlockDrawing.h"
#include "BlockLedger.h"
#include "BlockMesh.h"
#include "SceneLock.h"
#include "SculptCube.h"

#include "haptics/gstSeparator.h"

#include <Inventor/nodes/SoSeparator.h>

#include <algorithm>
#include <array>
#include <random>
#include <set>
#include <vector>

namespace {

using census::Box;

// The cubes a block must show once `removed` cells are gone: every octree
// cube without a removed cell whose parent has one (or the whole block when
// nothing is removed).
std::vector<Box> expectedCubes(const bool removed[32][32][32])
{
    auto any = [&](int x0, int y0, int z0, int edge) {
        for (int z = z0; z < z0 + edge; ++z)
            for (int y = y0; y < y0 + edge; ++y)
                for (int x = x0; x < x0 + edge; ++x)
                    if (removed[z][y][x])
                        return true;
        return false;
    };
    std::vector<Box> out;
    // Walks cubes that hold a removed cell; their untouched octants show.
    std::vector<std::array<int, 4>> todo;
    if (!any(0, 0, 0, 32))
        return {Box{{0, 0, 0}, 32}};
    todo.push_back({0, 0, 0, 32});
    while (!todo.empty()) {
        const auto c = todo.back();
        todo.pop_back();
        const int h = c[3] / 2;
        if (h == 0)
            continue;
        for (int i = 0; i < 8; ++i) {
            const int x = c[0] + ((i & 4) ? h : 0), y = c[1] + ((i & 2) ? h : 0),
                      z = c[2] + ((i & 1) ? h : 0);
            if (any(x, y, z, h))
                todo.push_back({x, y, z, h});
            else
                out.push_back(
                    Box{{x - 16 + h / 2.0f, y - 16 + h / 2.0f, z - 16 + h / 2.0f}, float(h)});
        }
    }
    return out;
}

class SharedCarving : public AppFixture {
  protected:
    // A fresh block, carving as a shared block does.
    void freshBlock(VoxmoldApp::CarveRule rule)
    {
        closeApp();
        app = new VoxmoldApp(0, nullptr);
        ::testing::internal::CaptureStderr();
        app->buildScene();
        ::testing::internal::GetCapturedStderr();
        app->m_hapScene->stopServoLoop();
        app->carver().setRule(rule);
    }
    std::vector<Box> carveAll(const std::vector<CarveCell> &carves)
    {
        for (const CarveCell &c : carves)
            app->carveCells({c});
        return census::drawnCubes(app->newCubeSep);
    }
    void expectFacesAndMeshAgree()
    {
        const std::vector<Box> drawn = census::drawnCubes(app->newCubeSep);
        EXPECT_TRUE(census::sameBoxes(drawn, census::feltCubes(app->m_hapRoot)));
        EXPECT_TRUE(census::disjoint(drawn));
        SceneLock lock;
        ASSERT_NE(app->blockDrawing()->sync(), nullptr);
        const BlockMesh *mesh = app->blockDrawing()->mesh();
        const int n = mesh->cells();
        int wrong = 0;
        for (int z = 0; z < n; ++z)
            for (int y = 0; y < n; ++y)
                for (int x = 0; x < n; ++x) {
                    bool in = false;
                    for (const Box &b : drawn)
                        in = in || b.contains(x - n / 2.0f + 0.5f, y - n / 2.0f + 0.5f,
                                              z - n / 2.0f + 0.5f);
                    wrong += in != mesh->filled(x, y, z);
                }
        EXPECT_EQ(wrong, 0) << "mesh cells that disagree with the cubes";
    }
};

CarveCell cell(int x, int y, int z, int level)
{
    return CarveCell{std::uint8_t(x), std::uint8_t(y), std::uint8_t(z), std::uint8_t(level)};
}

// The orders that break a carve-by-carve walk: a fine carve inside a cube
// that a big tool took whole (before and after), a big tool over fine
// carves, and the same carve twice.
const std::vector<CarveCell> kTricky = {
    cell(5, 5, 5, 0),    cell(4, 4, 4, 2),    cell(6, 6, 6, 0),    cell(20, 9, 30, 3),
    cell(21, 10, 31, 0), cell(16, 16, 16, 1), cell(17, 17, 17, 0), cell(30, 2, 17, 0),
    cell(30, 2, 17, 0),  cell(28, 0, 16, 2),  cell(1, 31, 1, 0),   cell(0, 24, 0, 3),
};

TEST_F(SharedCarving, OrderDoesNotChangeTheCubes)
{
    std::vector<std::vector<CarveCell>> sets = {kTricky};
    std::mt19937 rng(5);
    std::vector<CarveCell> many;
    for (int i = 0; i < 300; ++i) {
        const unsigned pick = rng() % 20;
        many.push_back(cell(int(rng() % 32), int(rng() % 32), int(rng() % 32),
                            pick < 15 ? 0 : int(pick - 14) % 4));
    }
    sets.push_back(many);

    for (const std::vector<CarveCell> &carves : sets) {
        RemovedCells grid;
        for (const CarveCell &c : carves)
            grid.carve(c);
        const std::vector<Box> expected = expectedCubes(grid.removed);

        std::vector<std::vector<CarveCell>> orders = {carves, carves};
        std::reverse(orders[1].begin(), orders[1].end());
        orders.push_back(carves);
        std::shuffle(orders[2].begin(), orders[2].end(), rng);
        for (std::size_t k = 0; k < orders.size(); ++k) {
            freshBlock(VoxmoldApp::CarveRule::RemoveOnly);
            const std::vector<Box> drawn = carveAll(orders[k]);
            EXPECT_TRUE(census::sameBoxes(drawn, expected))
                << "order " << k << " of " << carves.size() << " carves: " << drawn.size()
                << " cubes drawn, " << expected.size() << " expected";
            expectFacesAndMeshAgree();
        }
    }
}

TEST_F(SharedCarving, OneCopyAloneWalksAsBeforeAndDependsOnOrder)
{
    // Why a shared block removes only: the walk of a copy alone brings back
    // octants of a cube a big tool took when a fine tool carves there later.
    const std::vector<CarveCell> big_then_fine = {cell(4, 4, 4, 2), cell(5, 5, 5, 0)};
    const std::vector<CarveCell> fine_then_big = {cell(5, 5, 5, 0), cell(4, 4, 4, 2)};
    freshBlock(VoxmoldApp::CarveRule::Walk);
    const std::vector<Box> a = carveAll(big_then_fine);
    freshBlock(VoxmoldApp::CarveRule::Walk);
    const std::vector<Box> b = carveAll(fine_then_big);
    EXPECT_FALSE(census::sameBoxes(a, b));
    freshBlock(VoxmoldApp::CarveRule::RemoveOnly);
    const std::vector<Box> c = carveAll(big_then_fine);
    freshBlock(VoxmoldApp::CarveRule::RemoveOnly);
    EXPECT_TRUE(census::sameBoxes(c, carveAll(fine_then_big)));
}

TEST_F(SharedCarving, ACarveAtTheTipIsTheToolsCube)
{
    // The tool's carve: the stylus position cut to whole millimetres and its
    // radius give the cell and the cube the walk removes.
    const struct {
        SbVec3f at;
        float radius;
        CarveCell carve;
    } table[] = {
        {SbVec3f(0, 0, 0), 0.5f, cell(16, 16, 16, 0)},
        {SbVec3f(-15, 15, -1), 0.5f, cell(1, 31, 15, 0)},
        {SbVec3f(3, -4, 7), 2.5f, cell(19, 12, 23, 2)},
        {SbVec3f(3, -4, 7), 16.0f, cell(19, 12, 23, 4)},
        {SbVec3f(3, -4, 7), -2.0f, cell(19, 12, 23, 0)},
    };
    for (const auto &row : table) {
        Tool tool = app->tool();
        tool.setRadius(row.radius);
        const float tip[3] = {row.at[0], row.at[1], row.at[2]};
        EXPECT_TRUE(tool.carveAt(tip) == row.carve)
            << row.at[0] << " " << row.at[1] << " " << row.at[2] << " r " << row.radius;
        // And the walk at that position with that radius removes the same
        // cells as the carve.
        freshBlock(VoxmoldApp::CarveRule::Walk);
        app->setToolRadius(row.radius);
        {
            SceneLock lock;
            app->modifyCube(row.at, SbVec3f(0, 0, 0), app->csize, app->tempCube);
        }
        const std::vector<Box> walked = census::drawnCubes(app->newCubeSep);
        freshBlock(VoxmoldApp::CarveRule::RemoveOnly);
        EXPECT_TRUE(census::sameBoxes(walked, carveAll({row.carve})));
    }
}

} // namespace
