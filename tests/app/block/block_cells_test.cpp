// BlockCells: the process's one record of removed cells, written by several
// threads and read by several readers, each told which regions changed
// since it last looked. Checked against a plain array of cells filled apart.
#include "BlockCells.h"
#include "removed_cells.h"

#include <gtest/gtest.h>

#include <atomic>
#include <random>
#include <thread>
#include <vector>

namespace {

std::vector<CarveCell> someCarves(unsigned seed, int n)
{
    std::mt19937 rng(seed);
    std::vector<CarveCell> out;
    for (int i = 0; i < n; ++i) {
        CarveCell c;
        c.x = std::uint8_t(rng() % 32), c.y = std::uint8_t(rng() % 32),
        c.z = std::uint8_t(rng() % 32);
        const unsigned pick = rng() % 16;
        c.level = std::uint8_t(pick < 12 ? 0 : pick - 11); // now and then 16 mm
        c.shape = rng() % 4 == 0 ? ToolShape::Cube : ToolShape::Sphere;
        out.push_back(c);
    }
    return out;
}

// The regions in which `after` holds cells `before` does not.
std::uint64_t regionsGained(const RemovedCells &before, const RemovedCells &after)
{
    std::uint64_t out = 0;
    for (int z = 0; z < 32; ++z)
        for (int y = 0; y < 32; ++y)
            for (int x = 0; x < 32; ++x)
                if (after.removed[z][y][x] && !before.removed[z][y][x])
                    out |= std::uint64_t(1) << BlockLedger::regionOf(x, y, z);
    return out;
}

void carveInto(RemovedCells *cells, const CarveCell &c)
{
    for (const CarveCell &cube : Tool::cubes(c))
        cells->carve(cube);
}

// Each reader is told of exactly the regions that lost cells since it last
// looked, whoever removed them; removing cells already gone tells nobody.
TEST(BlockCells, EachReaderSeesTheRegionsChangedSinceItLooked)
{
    BlockCells cells;
    const BlockCells::Reader often = cells.addReader(), seldom = cells.addReader();
    RemovedCells want, at_last_look;
    for (const CarveCell &c : someCarves(7, 300)) {
        RemovedCells before = want;
        carveInto(&want, c);
        EXPECT_EQ(cells.remove(c), want.count() - before.count());
        EXPECT_EQ(cells.takeChanged(often), regionsGained(before, want));
        EXPECT_EQ(cells.remove(c), 0);
        EXPECT_EQ(cells.takeChanged(often), 0u);
    }
    EXPECT_EQ(cells.takeChanged(seldom), regionsGained(at_last_look, want));
    EXPECT_EQ(cells.takeChanged(seldom), 0u);
    EXPECT_EQ(cells.removedCount(), want.count());
    // readChanged hands the cells and their change in one look.
    const CarveCell corner{31, 31, 31, 0, ToolShape::Sphere};
    const bool fresh = !want.removed[31][31][31];
    cells.remove(corner);
    cells.readChanged(often, [&](const BlockLedger &ledger, std::uint64_t changed) {
        EXPECT_TRUE(ledger.cellRemoved(31, 31, 31));
        EXPECT_EQ(changed, fresh ? std::uint64_t(1) << 63 : 0u);
    });
    EXPECT_EQ(cells.takeChanged(often), 0u);
}

// Two threads record carves (this copy's and another site's) while a third
// keeps taking what changed: every change is taken once, none is lost, and
// the cells are the union of both threads' carves.
TEST(BlockCells, WritersAndAReaderOnSeveralThreads)
{
    BlockCells cells;
    const BlockCells::Reader reader = cells.addReader();
    const std::vector<CarveCell> a = someCarves(11, 400), b = someCarves(12, 400);
    RemovedCells want;
    for (const auto *list : {&a, &b})
        for (const CarveCell &c : *list)
            carveInto(&want, c);

    std::atomic<int> writing{2};
    std::uint64_t taken = 0;
    std::thread look([&] {
        while (writing.load() > 0)
            taken |= cells.takeChanged(reader);
        taken |= cells.takeChanged(reader);
    });
    std::atomic<int> added{0};
    auto write = [&](const std::vector<CarveCell> &list) {
        for (const CarveCell &c : list)
            added += cells.remove(c);
        --writing;
    };
    std::thread here(write, std::cref(a)), there(write, std::cref(b));
    here.join();
    there.join();
    look.join();
    EXPECT_EQ(added.load(), want.count());
    EXPECT_EQ(cells.removedCount(), want.count());
    EXPECT_EQ(taken, regionsGained(RemovedCells(), want));
    cells.read([&](const BlockLedger &ledger) {
        for (int z = 0; z < 32; ++z)
            for (int y = 0; y < 32; ++y)
                for (int x = 0; x < 32; ++x)
                    ASSERT_EQ(ledger.cellRemoved(x, y, z), want.removed[z][y][x]) << x << y << z;
    });
}

} // namespace
