// BlockMessage: the messages copies of voxmold exchange about their block —
// carves, digests of the removed cells, the removed cells of whole regions,
// and the tool pointer — and their one checked reader. The layout is in
// docs/sharing.md; every message starts with a version byte and a type byte,
// multi-byte values are little-endian.
//
// The reader takes the bytes as they came from the network and either fills
// the whole message or nothing: a message that is too short or too long for
// what it announces, of another version or of an unknown type, with a cell
// outside the block, a level the block does not have, a region that does not
// exist, a pointer that is not a finite point near the block or a tool size
// out of range is refused with the reason.
//
// Threads: plain functions, no state.
#ifndef VOXMOLD_BLOCKMESSAGE_H
#define VOXMOLD_BLOCKMESSAGE_H

#include "BlockLedger.h"
#include "zozo_net.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace blockmsg {

// Version 3: a carve carries its tool's shape (version 2 brought 64-bit
// region hashes in digests). Messages of any other version are refused: an
// older copy could neither read these carves nor be read.
constexpr std::uint8_t kVersion = 3;

enum Type : std::uint8_t {
    kCarves = 1,      // carves made by the sender
    kDigest = 2,      // count and hash of each region of the sender's block
    kRegionState = 3, // all removed cells of some regions of the sender's block
    kPointer = 4,     // where the sender's tool is and how big
    kRequest = 5,     // regions one copy asks one other copy to send whole
};

// A pointer message's flags.
constexpr unsigned kPointerShown = 1, kPointerCube = 2;

// Limits a reader enforces.
constexpr int kMaxCarvesPerMessage = 255;
// (The pointer's and the tool's limits are the wire's: Wire.h.)
// The smallest packet the messages fit in (a digest of one region, a region
// of any content).
constexpr std::size_t kMinPacket = 72;

struct Message {
    Type type = kCarves;
    std::vector<CarveCell> carves;                   // kCarves
    int first_region = 0;                            // kDigest
    std::vector<RegionDigest> digests;               // kDigest: regions first_region ..
    std::vector<std::pair<int, RegionMask>> regions; // kRegionState: region, its removed cells
    float position_mm[3] = {0, 0, 0};                // kPointer, block frame
    float radius_mm = 0;                             // kPointer
    bool shown = false;                              // kPointer: false when the tool is away
    ToolShape shape = ToolShape::Sphere;             // kPointer
    ZOZONETID to{0, 0};                              // kRequest: the copy asked
    std::uint64_t wanted = 0;                        // kRequest: bit r asks for region r
};

// The one reader of every message that comes from another copy. True with
// `out` filled; false with `why` saying what is wrong and `out` untouched.
bool read(const void *data, std::size_t length, Message *out, std::string *why);

// Writers. Each returns whole messages of at most `limit` bytes (limit >=
// kMinPacket).
std::vector<std::vector<std::uint8_t>> carves(const std::vector<CarveCell> &carves,
                                              std::size_t limit);
std::vector<std::vector<std::uint8_t>> digest(const BlockLedger &ledger, std::size_t limit);
std::vector<std::vector<std::uint8_t>>
regionState(const BlockLedger &ledger, const std::vector<int> &regions, std::size_t limit);
std::vector<std::uint8_t> pointer(const float position_mm[3], float radius_mm, bool shown,
                                  ToolShape shape = ToolShape::Sphere);
std::vector<std::uint8_t> request(const ZOZONETID &to, std::uint64_t wanted);

// Bytes one region takes in a region-state message (its entry).
std::size_t regionEntryBytes(const BlockLedger &ledger, int region);

} // namespace blockmsg

#endif
