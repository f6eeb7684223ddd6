// What carves remove, worked out apart from the program: each carve clears
// the whole aligned cube of 2^level 1 mm cells it names. Tests of the shared
// block compare the program's cells and cubes with it.
#ifndef VOXMOLD_TESTS_REMOVED_CELLS_H
#define VOXMOLD_TESTS_REMOVED_CELLS_H

#include <algorithm>
#include <cstring>
#include <iterator>

#include "BlockLedger.h"

struct RemovedCells {
    bool removed[32][32][32] = {}; // [z][y][x]

    void carve(const CarveCell &c)
    {
        const int e = 1 << c.level;
        const int x0 = c.x / e * e, y0 = c.y / e * e, z0 = c.z / e * e;
        for (int z = z0; z < z0 + e; ++z)
            for (int y = y0; y < y0 + e; ++y)
                for (int x = x0; x < x0 + e; ++x)
                    removed[z][y][x] = true;
    }
    int count() const
    {
        int n = 0;
        for (auto &plane : removed)
            for (auto &row : plane)
                n += int(std::count(std::begin(row), std::end(row), true));
        return n;
    }
    bool operator==(const RemovedCells &other) const
    {
        return std::memcmp(removed, other.removed, sizeof removed) == 0;
    }
};

#endif
