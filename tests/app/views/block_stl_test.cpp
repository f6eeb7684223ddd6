// BlockStl: the file it writes is a closed 2-manifold whose volume is the
// filled cells' (checked with stl_check.h, apart from the writer), for blocks
// chosen for what breaks a naive surface: cells touching only along an edge
// or at a corner, removed or left; a block cut in two; cavities; and random
// blocks, which hold every way eight cells can meet at a point.
#include "BlockStl.h"
#include "stl_check.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <random>
#include <unistd.h>

namespace {

struct Block {
    int n;
    std::vector<std::uint8_t> cells;
    explicit Block(int edge, bool fill) : n(edge), cells(std::size_t(edge * edge * edge), fill) {}
    void set(int x, int y, int z, bool on) { cells[std::size_t((z * n + y) * n + x)] = on; }
    int count() const { return int(std::count(cells.begin(), cells.end(), 1)); }
};

struct Case {
    const char *name;
    Block block;
    int shells; // -1: not checked
};

// Merged faces keep the file small: the intact block is 12 triangles.
std::vector<Case> cases()
{
    std::vector<Case> out;
    out.push_back({"intact block", Block(32, true), 1});
    {
        // Two removed cells sharing only an edge, two more sharing only a
        // corner, inside the block: two cavities, each pinched.
        Block b(8, true);
        b.set(2, 2, 2, false);
        b.set(3, 3, 2, false);
        b.set(5, 5, 5, false);
        b.set(6, 6, 6, false);
        out.push_back({"removed cells touching along an edge and at a corner", b, 3});
    }
    {
        // Filled cells alone, touching along an edge, and at a corner.
        Block b(6, false);
        b.set(1, 1, 1, true);
        b.set(2, 2, 1, true);
        b.set(3, 3, 2, true);
        out.push_back({"filled cells touching along an edge and at a corner", b, 3});
    }
    {
        // Checkerboard 2 x 2 x 2: each cell meets the others only at edges
        // and the centre point.
        Block b(4, false);
        for (int z = 1; z < 3; ++z)
            for (int y = 1; y < 3; ++y)
                for (int x = 1; x < 3; ++x)
                    b.set(x, y, z, (x + y + z) % 2 == 0);
        out.push_back({"checkerboard", b, 4});
    }
    {
        // Cut in two by a removed slab, with a notch either side.
        Block b(16, true);
        for (int z = 0; z < 16; ++z)
            for (int y = 0; y < 16; ++y)
                b.set(7, y, z, false);
        b.set(0, 0, 0, false);
        b.set(15, 4, 4, false);
        out.push_back({"block cut in two", b, 2});
    }
    {
        // A long column pinched along its whole edge against another.
        Block b(8, false);
        for (int z = 1; z < 7; ++z) {
            b.set(2, 2, z, true);
            b.set(3, 3, z, true);
        }
        out.push_back({"columns touching along a long edge", b, 2});
    }
    std::mt19937 random(2024);
    for (int i = 0; i < 6; ++i) {
        Block b(6, false);
        for (auto &c : b.cells)
            c = random() % 2;
        out.push_back({"random block", b, -1});
    }
    return out;
}

TEST(BlockStl, ClosedManifoldWithTheCellsVolume)
{
    char dir[] = "/tmp/blockstl.XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    const std::string path = std::string(dir) + "/scene.stl";
    for (const Case &c : cases()) {
        SCOPED_TRACE(c.name);
        const std::vector<StlTriangle> triangles = BlockStl::surface(c.block.cells, c.block.n);
        std::string why;
        ASSERT_TRUE(BlockStl::write(triangles, path, &why)) << why;
        std::vector<stlcheck::Facet> facets;
        ASSERT_TRUE(stlcheck::readBinary(path, &facets, &why)) << why;
        const stlcheck::Report r = stlcheck::check(facets);
        for (const std::string &f : r.faults)
            ADD_FAILURE() << f;
        // Split vertices move by kSplit_mm: at most that much volume per
        // square millimetre of surface.
        int faces = 0;
        for (int z = 0; z < c.block.n; ++z)
            for (int y = 0; y < c.block.n; ++y)
                for (int x = 0; x < c.block.n; ++x) {
                    if (!c.block.cells[std::size_t((z * c.block.n + y) * c.block.n + x)])
                        continue;
                    const int p[3] = {x, y, z};
                    for (int a = 0; a < 3; ++a)
                        for (int s : {-1, 1}) {
                            int q[3] = {p[0], p[1], p[2]};
                            q[a] += s;
                            const bool inside = q[a] >= 0 && q[a] < c.block.n;
                            faces += !inside || !c.block.cells[std::size_t(
                                                    (q[2] * c.block.n + q[1]) * c.block.n + q[0])];
                        }
                }
        EXPECT_NEAR(r.volume, double(c.block.count()),
                    1e-9 + faces * BlockStl::kSplit_mm * BlockStl::kSplit_mm);
        if (c.shells >= 0) {
            EXPECT_EQ(r.shells, c.shells);
        }
    }
    EXPECT_EQ(BlockStl::surface(Block(32, true).cells, 32).size(), 12u);
    std::remove(path.c_str());
    rmdir(dir);
}

TEST(BlockStl, EmptyBlockIsAnEmptyFile)
{
    EXPECT_TRUE(BlockStl::surface(Block(4, false).cells, 4).empty());
    // A grid of the wrong size gives nothing rather than reading past it.
    EXPECT_TRUE(BlockStl::surface(std::vector<std::uint8_t>(7, 1), 2).empty());
}

TEST(BlockStl, UnwritableDirectoryIsReported)
{
    std::string why;
    EXPECT_FALSE(BlockStl::write({}, "/nonexistent-dir/scene.stl", &why));
    EXPECT_FALSE(why.empty());
}

} // namespace
