/*
 * Keeps the removed-cell set as 64 masks of 512 bits, one per 8-cell region, with a count-and-hash
 * digest per region. Every removal ends in removeMask, whether it comes from a carve split into
 * aligned cubes by Tool::cubes or from a whole mask. removeMask sets only new bits, adds them to
 * the total and refreshes that region's digest. cubes and cubesOfMask run the other way,
 * rebuilding the fewest aligned cubes from the masks by octree subdivision.
 */
#include "BlockLedger.h"

namespace {

constexpr int kR = BlockLedger::kRegionCells;

// Example: local (3, 2, 1) is bit (1·8 + 2)·8 + 3 = 83, which maskBit finds in word 83 >> 6 = 1 at
// bit 83 & 63 = 19.
int bitOf(int lx, int ly, int lz) { return (lz * kR + ly) * kR + lx; }

bool maskBit(const RegionMask &mask, int bit)
{
    return (mask[std::size_t(bit >> 6)] >> (bit & 63)) & 1u;
}

// True when every cell of the cube of edge `edge` at local (x, y, z) is set.
bool maskFull(const RegionMask &mask, int x, int y, int z, int edge)
{
    for (int k = z; k < z + edge; ++k)
        for (int j = y; j < y + edge; ++j)
            for (int i = x; i < x + edge; ++i)
                if (!maskBit(mask, bitOf(i, j, k)))
                    return false;
    return true;
}

bool maskEmpty(const RegionMask &mask, int x, int y, int z, int edge)
{
    for (int k = z; k < z + edge; ++k)
        for (int j = y; j < y + edge; ++j)
            for (int i = x; i < x + edge; ++i)
                if (maskBit(mask, bitOf(i, j, k)))
                    return false;
    return true;
}

// Smallest level whose edge 2^level reaches `edge`. For the power-of-two edges used here it is the
// exact log, so 8 gives 3.
int levelOfEdge(int edge)
{
    int level = 0;
    while ((1 << level) < edge)
        ++level;
    return level;
}

// Appends the fewest aligned cubes covering the set cells of the cube of
// `edge` at local (x, y, z); `origin` is the region's first cell.
void collect(const RegionMask &mask, const int origin[3], int x, int y, int z, int edge,
             std::vector<CarveCell> *out)
{
    if (maskEmpty(mask, x, y, z, edge))
        return;
    if (maskFull(mask, x, y, z, edge)) {
        CarveCell c;
        c.x = std::uint8_t(origin[0] + x);
        c.y = std::uint8_t(origin[1] + y);
        c.z = std::uint8_t(origin[2] + z);
        c.level = std::uint8_t(levelOfEdge(edge));
        out->push_back(c);
        return;
    }
    // Otherwise the cube splits into eight half-edge octants, where bits 4, 2 and 1 of i pick the
    // upper x, y and z half. An edge-1 cube is always empty or full, so h never reaches 0.
    const int h = edge / 2;
    for (int i = 0; i < 8; ++i)
        collect(mask, origin, x + ((i & 4) ? h : 0), y + ((i & 2) ? h : 0), z + ((i & 1) ? h : 0),
                h, out);
}

} // namespace

BlockLedger::BlockLedger()
{
    for (RegionMask &m : m_masks)
        m.fill(0);
}

int BlockLedger::regionOf(int x, int y, int z)
{
    // Region indices run x fastest: cell (9, 17, 30) lies in region (3·4 + 2)·4 + 1 = 57.
    return ((z / kR) * kRegionsPerEdge + (y / kR)) * kRegionsPerEdge + (x / kR);
}

void BlockLedger::regionOrigin(int region, int origin[3])
{
    // Inverse of regionOf at the region's first cell. Region 57 gives x 57 % 4 = 1 → 8, y (57 / 4)
    // % 4 = 2 → 16 and z 57 / 16 = 3 → 24.
    origin[0] = (region % kRegionsPerEdge) * kR;
    origin[1] = ((region / kRegionsPerEdge) % kRegionsPerEdge) * kR;
    origin[2] = (region / (kRegionsPerEdge * kRegionsPerEdge)) * kR;
}

bool BlockLedger::cellRemoved(int x, int y, int z) const
{
    // Cells outside 0 .. 31 count as not removed rather than being indexed.
    if (x < 0 || y < 0 || z < 0 || x >= kCells || y >= kCells || z >= kCells)
        return false;
    return maskBit(m_masks[std::size_t(regionOf(x, y, z))], bitOf(x % kR, y % kR, z % kR));
}

int BlockLedger::remove(const CarveCell &carve, std::uint64_t *changed)
{
    int added = 0;
    // Cubes of one carve may overlap, but removeMask counts only bits not yet set, so each cell is
    // counted once.
    for (const CarveCell &cube : Tool::cubes(carve))
        added += removeCube(cube, changed);
    return added;
}

int BlockLedger::removeCube(const CarveCell &a, std::uint64_t *changed)
{
    const int edge = 1 << a.level;
    // A cube of 16 or 32 cells is whole regions; a smaller one lies in one.
    int added = 0;
    // Loops over every region the cube touches. A level-4 cube at (16, 0, 0) spans rx 2 .. 3 and
    // ry, rz 0 .. 1, filling eight regions whole. A level-2 cube at (12, 4, 0) stays in region 1
    // with local start (4, 4, 0).
    for (int rz = a.z / kR; rz <= (a.z + edge - 1) / kR; ++rz)
        for (int ry = a.y / kR; ry <= (a.y + edge - 1) / kR; ++ry)
            for (int rx = a.x / kR; rx <= (a.x + edge - 1) / kR; ++rx) {
                const int region = (rz * kRegionsPerEdge + ry) * kRegionsPerEdge + rx;
                RegionMask m;
                m.fill(0);
                // The local start is the cube's offset inside this region when the cube begins
                // there. Otherwise it is 0, because an aligned cube spanning regions starts on a
                // region boundary.
                const int x0 = a.x > rx * kR ? a.x - rx * kR : 0;
                const int y0 = a.y > ry * kR ? a.y - ry * kR : 0;
                const int z0 = a.z > rz * kR ? a.z - rz * kR : 0;
                // Capped at 8 because a cube of 16 or 32 fills each region it touches.
                const int e = edge < kR ? edge : kR;
                for (int k = z0; k < z0 + e; ++k)
                    for (int j = y0; j < y0 + e; ++j)
                        for (int i = x0; i < x0 + e; ++i) {
                            const int bit = bitOf(i, j, k);
                            m[std::size_t(bit >> 6)] |= std::uint64_t(1) << (bit & 63);
                        }
                added += removeMask(region, m, changed);
            }
    return added;
}

bool BlockLedger::removed(const CarveCell &carve) const
{
    const std::vector<CarveCell> cubes = Tool::cubes(carve);
    for (const CarveCell &a : cubes) {
        const int edge = 1 << a.level;
        for (int z = a.z; z < a.z + edge; ++z)
            for (int y = a.y; y < a.y + edge; ++y)
                for (int x = a.x; x < a.x + edge; ++x)
                    if (!cellRemoved(x, y, z))
                        return false;
    }
    // A carve that yields no cubes is reported as not removed, even though the loop above passes
    // vacuously.
    return !cubes.empty();
}

int BlockLedger::removeMask(int region, const RegionMask &mask, std::uint64_t *changed)
{
    // Out-of-range regions are ignored and report 0 new cells.
    if (region < 0 || region >= kRegions)
        return 0;
    RegionMask &have = m_masks[std::size_t(region)];
    int added = 0;
    for (std::size_t w = 0; w < have.size(); ++w) {
        // Only bits missing from the region count, which keeps the set grow-only. If the same mask
        // arrives twice, the second call adds 0 and leaves the digest and *changed untouched.
        const std::uint64_t fresh = mask[w] & ~have[w];
        added += __builtin_popcountll(fresh);
        have[w] |= fresh;
    }
    if (added) {
        m_count += added;
        refresh(region);
        if (changed)
            *changed |= std::uint64_t(1) << region;
    }
    return added;
}

void BlockLedger::refresh(int region)
{
    const RegionMask &m = m_masks[std::size_t(region)];
    RegionDigest &d = m_digests[std::size_t(region)];
    // Recomputed from the whole mask rather than adjusted, so the digest always matches the mask;
    // a full region's 512 fits the 16-bit count.
    d.count = std::uint16_t(countMask(m));
    d.hash = hashMask(m);
}

int BlockLedger::countMask(const RegionMask &mask)
{
    int n = 0;
    for (std::uint64_t w : mask)
        n += __builtin_popcountll(w);
    return n;
}

namespace {

// The finaliser of splitmix64: a bijection of 64-bit words in which every
// input bit changes about half of the output bits.
std::uint64_t mix64(std::uint64_t z)
{
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
    return z ^ (z >> 31);
}

} // namespace

std::uint64_t BlockLedger::hashMask(const RegionMask &mask)
{
    // An empty mask hashes to 0, and the final step keeps every non-empty mask off 0. A zero hash
    // therefore marks exactly the untouched regions, which is the pairing digest readers check.
    if (countMask(mask) == 0)
        return 0;
    // Each word mixed with its place into the running value: a change of
    // any cell changes every bit of the result with even odds, so two
    // different masks share a hash by accident about once in 2^64.
    std::uint64_t h = 0x9e3779b97f4a7c15ull;
    for (std::size_t i = 0; i < mask.size(); ++i)
        h = mix64(h ^ mix64(mask[i] + 0x632be59bd9b4e019ull * (i + 1)));
    return h ? h : 1; // 0 stays the untouched region's
}

std::vector<CarveCell> BlockLedger::cubesOfMask(int region, const RegionMask &mask)
{
    std::vector<CarveCell> out;
    if (region < 0 || region >= kRegions)
        return out;
    int origin[3];
    regionOrigin(region, origin);
    collect(mask, origin, 0, 0, 0, kR, &out);
    return out;
}

std::vector<CarveCell> BlockLedger::cubes() const
{
    std::vector<CarveCell> out;
    // 512 is a region's full count (8·8·8).
    auto full = [this](int region) { return m_digests[std::size_t(region)].count == 512; };
    // Whole regions first: the block (32), then its octants (16).
    bool all = true;
    // When all 64 regions are full, the whole block is one level-5 cube at (0, 0, 0).
    for (int r = 0; r < kRegions; ++r)
        all = all && full(r);
    if (all) {
        out.push_back(CarveCell{0, 0, 0, 5});
        return out;
    }
    bool taken[kRegions] = {};
    for (int o = 0; o < 8; ++o) {
        // Octant o covers 2 × 2 × 2 regions starting at region coordinates (bx, by, bz), with bits
        // 4, 2 and 1 of o choosing the upper half in x, y and z. Its first cell is 8 times that,
        // for example (16, 0, 0) for o = 4.
        const int bx = (o & 4) ? 2 : 0, by = (o & 2) ? 2 : 0, bz = (o & 1) ? 2 : 0;
        bool octant = true;
        for (int i = 0; i < 8; ++i)
            octant = octant && full(((bz + (i & 1)) * kRegionsPerEdge + by + ((i & 2) ? 1 : 0)) *
                                        kRegionsPerEdge +
                                    bx + ((i & 4) ? 1 : 0));
        if (!octant)
            continue;
        // Regions inside a full octant are marked so the per-region pass below does not list their
        // cells again.
        for (int i = 0; i < 8; ++i)
            taken[((bz + (i & 1)) * kRegionsPerEdge + by + ((i & 2) ? 1 : 0)) * kRegionsPerEdge +
                  bx + ((i & 4) ? 1 : 0)] = true;
        out.push_back(
            CarveCell{std::uint8_t(bx * kR), std::uint8_t(by * kR), std::uint8_t(bz * kR), 4});
    }
    for (int r = 0; r < kRegions; ++r) {
        // Untouched regions add nothing. Every other region is broken into cubes of edge 1 .. 8
        // from its own mask.
        if (taken[r] || m_digests[std::size_t(r)].count == 0)
            continue;
        const std::vector<CarveCell> part = cubesOfMask(r, m_masks[std::size_t(r)]);
        out.insert(out.end(), part.begin(), part.end());
    }
    return out;
}
