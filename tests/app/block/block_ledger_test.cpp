// BlockLedger: the removed cells of a shared block. Checked against a plain
// array of 32³ cells filled independently, in several orders.
#include "BlockLedger.h"
#include "removed_cells.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

namespace {

std::vector<CarveCell> randomCarves(unsigned seed, int n, int max_level)
{
    std::mt19937 rng(seed);
    std::vector<CarveCell> out;
    for (int i = 0; i < n; ++i) {
        CarveCell c;
        c.x = std::uint8_t(rng() % 32), c.y = std::uint8_t(rng() % 32),
        c.z = std::uint8_t(rng() % 32);
        // Mostly fine tools, now and then a big one.
        const unsigned pick = rng() % 16;
        c.level = std::uint8_t(std::min<unsigned>(pick < 12 ? 0 : pick - 11, unsigned(max_level)));
        out.push_back(c);
    }
    return out;
}

void expectSame(const BlockLedger &ledger, const RemovedCells &cells)
{
    int wrong = 0;
    for (int z = 0; z < 32; ++z)
        for (int y = 0; y < 32; ++y)
            for (int x = 0; x < 32; ++x)
                if (ledger.cellRemoved(x, y, z) != cells.removed[z][y][x] && ++wrong < 5)
                    ADD_FAILURE() << "cell " << x << " " << y << " " << z;
    EXPECT_EQ(wrong, 0);
    EXPECT_EQ(ledger.removedCount(), cells.count());
}

TEST(BlockLedger, LevelFollowsTheCarvingWalk)
{
    // The walk removes whole the first cube whose half edge (whole mm) is
    // below the radius.
    const struct {
        float radius;
        int level;
    } table[] = {{0.5f, 0}, {1.0f, 0},  {1.01f, 1}, {2.0f, 1},  {2.5f, 2},  {4.0f, 2},
                 {4.5f, 3}, {8.0f, 3},  {8.25f, 4}, {16.0f, 4}, {16.5f, 5}, {17.0f, 5},
                 {0.0f, 0}, {-3.0f, 0}, {NAN, 0},   {1e30f, 5}};
    for (const auto &row : table)
        EXPECT_EQ(Tool::levelForRadius(row.radius), row.level) << row.radius;
    for (int level = 0; level <= 5; ++level)
        EXPECT_EQ(Tool::levelForRadius(Tool::radiusForLevel(level)), level);
}

TEST(BlockLedger, RemovesAlignedCubesAcrossRegions)
{
    const struct {
        CarveCell carve;
        int cells;
    } table[] = {
        {{3, 5, 7, 0}, 1},
        {{3, 5, 7, 0}, 0},                 // again: nothing new
        {{3, 5, 7, 2}, 63},                // the 4 mm cube around it
        {{17, 20, 30, 3}, 512},            // one whole region
        {{31, 31, 31, 4}, 4096 - 512},     // 16 mm: eight regions, one had all
        {{0, 0, 0, 5}, 32768 - 4096 - 64}, // the whole block
    };
    BlockLedger ledger;
    RemovedCells cells;
    for (const auto &row : table) {
        EXPECT_EQ(ledger.remove(row.carve), row.cells)
            << int(row.carve.x) << " " << int(row.carve.level);
        cells.carve(row.carve);
        EXPECT_TRUE(ledger.removed(row.carve));
        expectSame(ledger, cells);
    }
    EXPECT_EQ(ledger.cubes().size(), 1u);
}

TEST(BlockLedger, OrderDoesNotMatter)
{
    std::vector<CarveCell> carves = randomCarves(7, 400, 5);
    // Keep the whole block from going at once: no level 5.
    for (CarveCell &c : carves)
        c.level = std::min<std::uint8_t>(c.level, 3);
    BlockLedger a, b;
    RemovedCells cells;
    for (const CarveCell &c : carves) {
        a.remove(c);
        cells.carve(c);
    }
    std::mt19937 rng(11);
    std::shuffle(carves.begin(), carves.end(), rng);
    for (const CarveCell &c : carves)
        b.remove(c);
    expectSame(a, cells);
    expectSame(b, cells);
    for (int r = 0; r < BlockLedger::kRegions; ++r) {
        EXPECT_EQ(a.digest(r), b.digest(r)) << r;
        EXPECT_EQ(a.digest(r).hash == 0, a.digest(r).count == 0) << r;
    }
}

TEST(BlockLedger, CubesRebuildTheSameCells)
{
    for (unsigned seed : {1u, 2u, 3u}) {
        BlockLedger ledger;
        for (const CarveCell &c : randomCarves(seed, 300, 4))
            ledger.remove(c);
        const std::vector<CarveCell> cubes = ledger.cubes();
        BlockLedger again;
        int cells = 0;
        for (const CarveCell &c : cubes) {
            EXPECT_TRUE(c == Tool::canonical(c));
            // Disjoint: every cube adds all of its cells.
            EXPECT_EQ(again.remove(c), 1 << (3 * c.level));
            cells += 1 << (3 * c.level);
        }
        EXPECT_EQ(cells, ledger.removedCount());
        for (int r = 0; r < BlockLedger::kRegions; ++r)
            EXPECT_EQ(again.mask(r), ledger.mask(r)) << "seed " << seed << " region " << r;
    }
}

TEST(BlockLedger, DifferentSetsOfOneSizeHashApart)
{
    // Every single cell of a region: 512 sets of one cell, 512 hashes.
    std::vector<std::uint64_t> hashes;
    for (int bit = 0; bit < 512; ++bit) {
        RegionMask m;
        m.fill(0);
        m[std::size_t(bit / 64)] = std::uint64_t(1) << (bit % 64);
        hashes.push_back(BlockLedger::hashMask(m));
    }
    std::sort(hashes.begin(), hashes.end());
    EXPECT_EQ(std::unique(hashes.begin(), hashes.end()), hashes.end());
}

} // namespace
