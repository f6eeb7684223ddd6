// ClusterBlock: the block and the tool pointer as the master node of a
// cluster hands them to every node, master included, through one display-data
// object: every node switches to a new version at the same frame end, so a
// carve is drawn on every wall in the same frame.
//
// The object holds the whole set of removed cells (4 KiB), not a list of
// carves: a version that replaced an unread one loses nothing, and a node
// applies exactly the cells it does not show yet, as carves of the same walk
// (the cubes shown depend only on the set of removed cells).
//
// Layout (little-endian, kBytes bytes): version byte (2), flags byte (bit 0:
// the master's last version, passed as it leaves), the tool's shape byte
// (ToolShape), a zero byte, the
// generation (u32, counts the versions the master passed), the pointer (3 ×
// f32, mm in the block's frame), the tool radius (f32, mm), then the 64
// regions' masks of removed cells (64 × 8 u64, as in BlockLedger).
//
// Threads: a State is a plain value. The master's application thread fills
// and passes it; each node's master display thread reads the object and
// applies it (Viewer, used by that thread alone).
#ifndef VOXMOLD_CLUSTERBLOCK_H
#define VOXMOLD_CLUSTERBLOCK_H

#include "BlockLedger.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace clusterblock {

// Version 2: the tool's shape. A node of another version refuses the object
// with a message naming both versions.
constexpr std::uint8_t kVersion = 2;
constexpr std::uint8_t kLastFlag = 1;
constexpr std::size_t kBytes = 4 + 4 + 12 + 4 + BlockLedger::kRegions * 64;
// The display-data id of the object (positive: chosen by the application).
constexpr int kDisplayDataID = 0x566f7831; // "Vox1"

struct State {
    std::uint32_t generation = 0;
    float pointer_mm[3] = {0, 0, 0};
    float radius_mm = 0.5f;
    ToolShape shape = ToolShape::Sphere;
    // The master leaves after this version: every node shows it in the
    // scene it writes, although no frame draws it any more.
    bool last = false;
};

// Writes `state` and `ledger` into `out` (kBytes bytes).
void write(const State &state, const BlockLedger &ledger, void *out);

// Reads an object of `size` bytes: false with `why` when it is not a whole
// object of this version, or its pointer, radius or shape is not one a tool
// could have (nothing is taken then).
bool read(const void *data, std::size_t size, State *state, std::vector<RegionMask> *masks,
          std::string *why);

// What a node shows, and what it must carve to show a newer version.
class Viewer {
  public:
    // The carves that bring the shown block to `masks` (only cells not yet
    // shown; none when nothing is new), and takes them as shown.
    std::vector<CarveCell> catchUp(const std::vector<RegionMask> &masks);
    const BlockLedger &shown() const { return m_shown; }

  private:
    BlockLedger m_shown;
};

} // namespace clusterblock

#endif
