/*
 * Converts one carve into the block cells it removes: span gives the removed range on each axis,
 * removes tests a single cell, and cubes splits the whole box into aligned octree cubes through
 * collect. The remaining methods map a tip position to a carve and a radius to a size level and
 * back.
 */
#include "Tool.h"

#include <cmath>

namespace {

// The cells a carve removes along one axis: [lo, hi).
void span(const CarveCell &carve, std::uint8_t at, int *lo, int *hi)
{
    // A sphere snaps to its aligned cube: level 2 with the tip at 13 gives [12, 16). A cube is
    // centred and clipped: level 2 with the tip at 1 gives [-1, 3), cut to [0, 3).
    const int edge = 1 << carve.level;
    if (carve.shape == ToolShape::Sphere) {
        *lo = at & ~(edge - 1);
        *hi = *lo + edge;
        return;
    }
    *lo = at - edge / 2;
    *hi = *lo + edge;
    if (*lo < 0)
        *lo = 0;
    if (*hi > Tool::kCells)
        *hi = Tool::kCells;
}

struct Box {
    int lo[3], hi[3];
};

// Appends the fewest aligned cubes covering the part of `box` inside the
// aligned cube of `edge` at (x, y, z), in octant order.
void collect(const Box &box, int x, int y, int z, int edge, std::vector<CarveCell> *out)
{
    const int at[3] = {x, y, z};
    bool inside = true;
    for (int a = 0; a < 3; ++a) {
        // Disjoint from the box on this axis: nothing to add.
        if (at[a] + edge <= box.lo[a] || at[a] >= box.hi[a])
            return;
        inside = inside && at[a] >= box.lo[a] && at[a] + edge <= box.hi[a];
    }
    // Fully inside: one cube, its level the log2 of its edge, so edge 8 gives level 3.
    if (inside) {
        CarveCell c;
        c.x = std::uint8_t(x), c.y = std::uint8_t(y), c.z = std::uint8_t(z);
        int level = 0;
        while ((1 << level) < edge)
            ++level;
        c.level = std::uint8_t(level);
        out->push_back(c);
        return;
    }
    const int h = edge / 2;
    // Otherwise the eight halves are tried in the octree's bit order, x from bit value 4 of i.
    for (int i = 0; i < 8; ++i)
        collect(box, x + ((i & 4) ? h : 0), y + ((i & 2) ? h : 0), z + ((i & 1) ? h : 0), h, out);
}

} // namespace

bool Tool::valid(const CarveCell &carve)
{
    // The fields are unsigned bytes, so only upper bounds need checking.
    return carve.x < kCells && carve.y < kCells && carve.z < kCells && carve.level <= kMaxLevel &&
           std::uint8_t(carve.shape) < kToolShapes;
}

CarveCell Tool::canonical(const CarveCell &carve)
{
    if (carve.shape != ToolShape::Sphere)
        return carve;
    CarveCell a = carve;
    // Clearing the low `level` bits moves the tip to the cube's first cell: level 3 with x = 13
    // gives 8.
    const int mask = ~((1 << carve.level) - 1);
    a.x = std::uint8_t(carve.x & mask);
    a.y = std::uint8_t(carve.y & mask);
    a.z = std::uint8_t(carve.z & mask);
    return a;
}

std::vector<CarveCell> Tool::cubes(const CarveCell &carve)
{
    std::vector<CarveCell> out;
    if (!valid(carve))
        return out;
    // A sphere carve is already a single aligned cube.
    if (carve.shape == ToolShape::Sphere) {
        CarveCell a = canonical(carve);
        out.push_back(a);
        return out;
    }
    Box box;
    span(carve, carve.x, &box.lo[0], &box.hi[0]);
    span(carve, carve.y, &box.lo[1], &box.hi[1]);
    span(carve, carve.z, &box.lo[2], &box.hi[2]);
    // Starts from the whole 32-cell block and subdivides towards the box.
    collect(box, 0, 0, 0, kCells, &out);
    return out;
}

bool Tool::removes(const CarveCell &carve, int x, int y, int z)
{
    if (!valid(carve))
        return false;
    const int cell[3] = {x, y, z};
    const std::uint8_t at[3] = {carve.x, carve.y, carve.z};
    for (int a = 0; a < 3; ++a) {
        int lo = 0, hi = 0;
        span(carve, at[a], &lo, &hi);
        if (cell[a] < lo || cell[a] >= hi)
            return false;
    }
    return true;
}

CarveCell Tool::carveAt(const float at_mm[3]) const
{
    CarveCell c;
    std::uint8_t *cell[3] = {&c.x, &c.y, &c.z};
    for (int a = 0; a < 3; ++a) {
        // The cell is clamped to 0 .. 31 after shifting by 16, so -16 mm gives 0 and 20 mm gives
        // 31.
        const int i = int(at_mm[a]) + kCells / 2;
        *cell[a] = std::uint8_t(i < 0 ? 0 : i >= kCells ? kCells - 1 : i);
    }
    c.level = std::uint8_t(level());
    c.shape = m_shape;
    return c;
}

float Tool::bounded(float radius_mm)
{
    // NaN is checked first because it fails both comparisons below and would pass through
    // unchanged.
    if (std::isnan(radius_mm))
        return kMinRadius_mm;
    return radius_mm < kMinRadius_mm   ? kMinRadius_mm
           : radius_mm > kMaxRadius_mm ? kMaxRadius_mm
                                       : radius_mm;
}

int Tool::levelForRadius(float r)
{
    // The carving walk removes whole the first cube whose half edge (in
    // whole millimetres) is below the radius; edge 1 is always removed.
    for (int size = kCells, level = kMaxLevel; size > 1; size /= 2, --level)
        if (float(size / 2) < r)
            return level;
    return 0;
}

float Tool::radiusForLevel(int level)
{
    if (level <= 0)
        return 0.5f;
    // A quarter above the level's threshold, so levelForRadius returns the same level: level 2
    // gives 2.25, and 2 < 2.25 picks level 2.
    return float(1 << (level - 1)) + 0.25f;
}
