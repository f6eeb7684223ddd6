// BlockMesh: the faces it publishes are exactly the faces between filled and
// empty cells, counted one unit square at a time here, independently of the
// greedy merge; updates made region by region give what meshing the whole
// grid from scratch gives; versions are immutable and frame-consistent.
#include "BlockMesh.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <map>
#include <random>
#include <set>
#include <tuple>
#include <vector>

namespace {

// A unit square of a face: the cell it belongs to and its direction.
using UnitFace = std::tuple<int, int, int, int>;

// Every unit face a grid must show: a filled cell's side towards an empty
// cell or the outside.
std::set<UnitFace> expectedFaces(const BlockMesh &grid)
{
    static const int step[6][3] = {{1, 0, 0},  {-1, 0, 0}, {0, 1, 0},
                                   {0, -1, 0}, {0, 0, 1},  {0, 0, -1}};
    std::set<UnitFace> faces;
    const int n = grid.cells();
    for (int z = 0; z < n; ++z)
        for (int y = 0; y < n; ++y)
            for (int x = 0; x < n; ++x)
                for (int d = 0; d < 6; ++d)
                    if (grid.filled(x, y, z) &&
                        !grid.filled(x + step[d][0], y + step[d][1], z + step[d][2]))
                        faces.insert(UnitFace{x, y, z, d});
    return faces;
}

// The unit faces a version's quads cover; a unit face covered twice is
// reported through `twice`.
std::set<UnitFace> coveredFaces(const BlockMeshVersion &v, bool &twice, bool &bad_winding)
{
    std::set<UnitFace> faces;
    twice = bad_winding = false;
    for (const auto &region : v.regions) {
        if (!region)
            continue;
        for (int d = 0; d < 6; ++d)
            for (std::uint32_t q = region->first[d]; q < region->first[d + 1]; ++q) {
                const BlockVertex *c = &region->vertices[4 * q];
                const int a = d / 2, s = d % 2 == 0 ? 1 : -1;
                int lo[3], hi[3];
                for (int k = 0; k < 3; ++k) {
                    const int p[4] = {(&c[0].x)[k], (&c[1].x)[k], (&c[2].x)[k], (&c[3].x)[k]};
                    lo[k] = std::min({p[0], p[1], p[2], p[3]});
                    hi[k] = std::max({p[0], p[1], p[2], p[3]});
                }
                // The normal is the direction's, and the corners turn
                // counter-clockwise about it.
                const std::int8_t *n = &c[0].nx;
                if (n[a] != 127 * s || n[(a + 1) % 3] != 0 || n[(a + 2) % 3] != 0)
                    bad_winding = true;
                long cross[3];
                const long e1[3] = {c[1].x - c[0].x, c[1].y - c[0].y, c[1].z - c[0].z};
                const long e2[3] = {c[2].x - c[0].x, c[2].y - c[0].y, c[2].z - c[0].z};
                cross[0] = e1[1] * e2[2] - e1[2] * e2[1];
                cross[1] = e1[2] * e2[0] - e1[0] * e2[2];
                cross[2] = e1[0] * e2[1] - e1[1] * e2[0];
                if (cross[a] * s <= 0)
                    bad_winding = true;
                // The cell side of the face plane.
                const int plane = lo[a];
                int cell[3] = {lo[0], lo[1], lo[2]};
                const int b = (a + 1) % 3, e = (a + 2) % 3;
                for (int u = lo[b]; u < hi[b]; ++u)
                    for (int w = lo[e]; w < hi[e]; ++w) {
                        cell[a] = s > 0 ? plane - 1 : plane;
                        cell[b] = u;
                        cell[e] = w;
                        if (!faces.insert(UnitFace{cell[0], cell[1], cell[2], d}).second)
                            twice = true;
                    }
            }
    }
    return faces;
}

void expectExactFaces(const BlockMesh &grid, const BlockMeshVersion &v, const char *what)
{
    bool twice = false, bad_winding = false;
    const std::set<UnitFace> covered = coveredFaces(v, twice, bad_winding);
    EXPECT_TRUE(covered == expectedFaces(grid)) << what;
    EXPECT_FALSE(twice) << what << ": a unit face drawn twice";
    EXPECT_FALSE(bad_winding) << what << ": a quad faces inwards";
}

struct Shape {
    const char *name;
    std::vector<std::array<int, 7>> boxes; // x0 y0 z0 x1 y1 z1 filled
    std::size_t quads;                     // after the greedy merge
};

class Shapes : public ::testing::TestWithParam<Shape> {};

TEST_P(Shapes, FacesAreExactlyTheExposedOnes)
{
    BlockMesh mesh(32, 8);
    for (const auto &b : GetParam().boxes)
        mesh.setBox(b[0], b[1], b[2], b[3], b[4], b[5], b[6] != 0);
    const auto v = mesh.update();
    expectExactFaces(mesh, *v, GetParam().name);
    EXPECT_EQ(v->quads, GetParam().quads);
}

INSTANTIATE_TEST_SUITE_P(
    BlockMesh, Shapes,
    ::testing::Values(
        Shape{"empty", {}, 0},
        // Six faces of four by four regions each.
        Shape{"full_block", {{0, 0, 0, 32, 32, 32, 1}}, 6 * 16},
        Shape{"one_cell", {{5, 6, 7, 6, 7, 8, 1}}, 6},
        // A removed cell in the front face: four walls and a floor, and the
        // face around it in its region as four strips.
        Shape{"front_pit", {{0, 0, 0, 32, 32, 32, 1}, {10, 10, 31, 11, 11, 32, 0}}, 6 * 16 + 5 + 3},
        // A cell on a region border: the neighbour region gets its wall.
        Shape{"border_pit", {{0, 0, 0, 32, 32, 32, 1}, {7, 10, 31, 8, 11, 32, 0}}, 6 * 16 + 5 + 2},
        // A hollow: inner faces face the cavity.
        Shape{"cavity", {{0, 0, 0, 32, 32, 32, 1}, {12, 12, 12, 14, 13, 13, 0}}, 6 * 16 + 6},
        Shape{"corner_cell", {{31, 31, 31, 32, 32, 32, 1}}, 6}),
    [](const ::testing::TestParamInfo<Shape> &info) { return std::string(info.param.name); });

// Random carves, each published at once: every version equals a from-scratch
// mesh of the same cells, and nothing is republished when nothing changed.
TEST(BlockMesh, IncrementalUpdatesEqualMeshingFromScratch)
{
    BlockMesh mesh(32, 8);
    mesh.setBox(0, 0, 0, 32, 32, 32, true);
    std::uint64_t serial = mesh.update()->serial;
    std::mt19937 random(18);
    for (int carve = 0; carve < 300; ++carve) {
        const int edge = 1 << (random() % 3);
        const int x = int(random() % (32 / edge)) * edge, y = int(random() % (32 / edge)) * edge,
                  z = int(random() % (32 / edge)) * edge;
        const bool fill = random() % 5 == 0;
        mesh.setBox(x, y, z, x + edge, y + edge, z + edge, fill);
        const auto v = mesh.update();
        EXPECT_GE(v->serial, serial);
        serial = v->serial;
        if (carve % 25 != 0)
            continue;
        BlockMesh fresh(32, 8);
        for (int cz = 0; cz < 32; ++cz)
            for (int cy = 0; cy < 32; ++cy)
                for (int cx = 0; cx < 32; ++cx)
                    fresh.setBox(cx, cy, cz, cx + 1, cy + 1, cz + 1, mesh.filled(cx, cy, cz));
        const auto reference = fresh.update();
        ASSERT_EQ(v->regions.size(), reference->regions.size());
        for (std::size_t r = 0; r < v->regions.size(); ++r) {
            const std::size_t a = v->regions[r] ? v->regions[r]->vertices.size() : 0;
            const std::size_t b =
                reference->regions[r] ? reference->regions[r]->vertices.size() : 0;
            EXPECT_EQ(a, b) << "region " << r << " after carve " << carve;
        }
        expectExactFaces(mesh, *v, "random carves");
    }
    const auto before = mesh.update();
    mesh.setBox(3, 3, 3, 4, 4, 4, mesh.filled(3, 3, 3));
    EXPECT_EQ(mesh.update(), before) << "an unchanged cell published a new version";
}

TEST(BlockMesh, AVersionStaysAsItWasPublished)
{
    BlockMesh mesh(32, 8);
    mesh.setBox(0, 0, 0, 32, 32, 32, true);
    const auto first = mesh.update();
    const std::size_t quads = first->quads;
    const auto region0 = first->regions[0];
    mesh.setBox(0, 0, 0, 4, 4, 4, false);
    const auto second = mesh.update();
    EXPECT_GT(second->serial, first->serial);
    EXPECT_EQ(first->quads, quads);
    EXPECT_EQ(first->regions[0], region0);
    EXPECT_NE(second->regions[0], region0);
    // Regions the change did not reach are shared, not copied.
    EXPECT_EQ(second->regions.back(), first->regions.back());
}

TEST(BlockMesh, EveryDrawOfAFrameGetsTheSameVersion)
{
    BlockMesh mesh(32, 8);
    mesh.setBox(0, 0, 0, 32, 32, 32, true);
    const auto f1 = mesh.versionForFrame(1);
    mesh.setBox(0, 0, 31, 1, 1, 32, false);
    EXPECT_EQ(mesh.versionForFrame(1), f1) << "a change reached a frame already drawing";
    const auto f2 = mesh.versionForFrame(2);
    EXPECT_GT(f2->serial, f1->serial) << "the change missed the next frame";
    mesh.setBox(1, 0, 31, 2, 1, 32, false);
    EXPECT_GT(mesh.versionForFrame(-1)->serial, f2->serial) << "a draw outside frames is current";
}

} // namespace
