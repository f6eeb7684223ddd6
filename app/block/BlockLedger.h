// BlockLedger: which 1 mm cells of the block have been carved away, as a
// grow-only set. A carve removes an aligned cube of the octree (edge 1, 2,
// ..., 32 mm); once removed a cell never comes back, so adding carves in any
// order gives the same set, and copies of the block that hold the same set
// show the same cubes.
//
// The set is kept by region (8 × 8 × 8 cells, 64 regions): each region has a
// count and a 64-bit hash, which is what copies compare to find where they
// differ (two different sets of one region agree by accident with odds of
// about one in 2^64),
// and a region's cells can be handed over whole (as a mask of 512 bits, or
// as the few cubes that make it up).
//
// Cells are indexed 0 .. 31 per axis; cell i spans [i - 16, i - 15) mm in
// the block's frame (block centred on the haptic origin).
//
// Threads: not synchronised; its owner guards it.
#ifndef VOXMOLD_BLOCKLEDGER_H
#define VOXMOLD_BLOCKLEDGER_H

#include "Tool.h"

#include <array>
#include <cstdint>
#include <vector>

// A region's 512 cells, bit (z·8 + y)·8 + x of the region's own cells.
using RegionMask = std::array<std::uint64_t, 8>;

struct RegionDigest {
    std::uint16_t count = 0; // cells removed, 0 .. 512
    std::uint64_t hash = 0;  // of the region's mask; 0 for an untouched region
    bool operator==(const RegionDigest &o) const { return count == o.count && hash == o.hash; }
    bool operator!=(const RegionDigest &o) const { return !(*this == o); }
};

class BlockLedger {
  public:
    static constexpr int kCells = 32;         // per edge
    static constexpr int kRegionCells = 8;    // per region edge
    static constexpr int kRegionsPerEdge = 4; // kCells / kRegionCells
    static constexpr int kRegions = 64;
    static constexpr int kMaxLevel = 5; // the whole block

    BlockLedger();

    // Removes the carve's cells (Tool); returns how many of them were still
    // there. An invalid carve removes nothing. Bit r of *changed is set for
    // each region r that lost cells (when `changed` is not null).
    int remove(const CarveCell &carve, std::uint64_t *changed = nullptr);
    // True when every cell of the carve is removed.
    bool removed(const CarveCell &carve) const;
    bool cellRemoved(int x, int y, int z) const;
    int removedCount() const { return m_count; }

    RegionDigest digest(int region) const { return m_digests[std::size_t(region)]; }
    const RegionMask &mask(int region) const { return m_masks[std::size_t(region)]; }
    // Removes every cell of `mask` in `region`; returns how many were new
    // (and sets the region's bit of *changed when there were any).
    int removeMask(int region, const RegionMask &mask, std::uint64_t *changed = nullptr);

    // The fewest aligned cubes that make up the removed cells (a cube of 16
    // or 32 cells where whole regions go together), each as a carve at the
    // cube's first cell.
    std::vector<CarveCell> cubes() const;
    // The same for one region's mask: cubes of edge 1 .. 8 inside it.
    static std::vector<CarveCell> cubesOfMask(int region, const RegionMask &mask);

    static bool validCarve(const CarveCell &carve) { return Tool::valid(carve); }
    static int regionOf(int x, int y, int z);
    static void regionOrigin(int region, int origin[3]);
    static std::uint64_t hashMask(const RegionMask &mask);
    static int countMask(const RegionMask &mask);

  private:
    void refresh(int region);
    int removeCube(const CarveCell &cube, std::uint64_t *changed); // one aligned cube

    std::array<RegionMask, kRegions> m_masks;
    std::array<RegionDigest, kRegions> m_digests;
    int m_count = 0;
};

#endif
