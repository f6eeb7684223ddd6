/*
 * Packs the master's tool state and the ledger's removed-cell masks into a fixed-size display-data
 * object, unpacks and checks one, and lets each node draw only what it still lacks. write and read
 * follow the same field order through wire::Writer and wire::Reader, and Viewer remembers, in its
 * own BlockLedger, which removed cells its node already shows.
 */
#include "ClusterBlock.h"

#include "Wire.h"

#include <cmath>
#include <cstring>

namespace clusterblock {

void write(const State &state, const BlockLedger &ledger, void *out)
{
    wire::Writer w;
    // The fourth header byte is always written as zero, and read refuses any other value there.
    w.u8(kVersion), w.u8(state.last ? kLastFlag : 0), w.u8(unsigned(state.shape)), w.u8(0);
    w.u32(state.generation);
    for (int i = 0; i < 3; ++i)
        w.f32(state.pointer_mm[i]);
    w.f32(state.radius_mm);
    for (int r = 0; r < BlockLedger::kRegions; ++r)
        for (std::uint64_t word : ledger.mask(r))
            w.u64(word);
    // Copies exactly kBytes: 24 header bytes plus 64 regions of 64 bytes, 4120 in all.
    std::memcpy(out, w.bytes().data(), kBytes);
}

bool read(const void *data, std::size_t size, State *state, std::vector<RegionMask> *masks,
          std::string *why)
{
    // The size must match exactly; a shorter or longer object is refused before anything is read.
    if (!data || size != kBytes) {
        *why = "block state of " + std::to_string(size) + " bytes, not " + std::to_string(kBytes);
        return false;
    }
    wire::Reader in(data, size);
    std::uint8_t version = 0, flags = 0, shape = 0, zero = 0;
    in.u8(&version), in.u8(&flags), in.u8(&shape), in.u8(&zero);
    if (version != kVersion) {
        *why = "block state of version " + std::to_string(version) + " (this node reads version " +
               std::to_string(kVersion) + "): run the same voxmold on every node";
        return false;
    }
    if ((flags & ~kLastFlag) || zero || shape >= kToolShapes) {
        *why = "block state with unknown flags or tool shape";
        return false;
    }
    // Fields go into locals and are copied out only after every check, so `state` and `masks` stay
    // untouched on failure.
    State s;
    s.last = (flags & kLastFlag) != 0;
    s.shape = ToolShape(shape);
    in.u32(&s.generation);
    for (float &p : s.pointer_mm) {
        in.f32(&p);
        if (!std::isfinite(p) || std::fabs(p) > wire::kMaxPointerDistance_mm) {
            *why = "block state with its pointer out of range";
            return false;
        }
    }
    in.f32(&s.radius_mm);
    // Only a radius no tool could have is refused (as a message from
    // another site is); the nodes draw it bounded as the master's own tool is.
    if (!std::isfinite(s.radius_mm) || s.radius_mm < 0.0f ||
        s.radius_mm > wire::kMaxToolRadius_mm) {
        *why = "block state with a tool radius out of range (0 .. 100 mm)";
        return false;
    }
    std::vector<RegionMask> out(BlockLedger::kRegions);
    for (RegionMask &mask : out)
        for (std::uint64_t &word : mask)
            in.u64(&word);
    *state = s;
    *masks = std::move(out);
    return true;
}

std::vector<CarveCell> Viewer::catchUp(const std::vector<RegionMask> &masks)
{
    std::vector<CarveCell> out;
    // Regions past the end of a short masks vector are skipped.
    for (int r = 0; r < BlockLedger::kRegions && r < int(masks.size()); ++r) {
        RegionMask fresh;
        bool any = false;
        for (std::size_t w = 0; w < fresh.size(); ++w) {
            // Only cells removed upstream and not yet shown: incoming 1011 against shown 0011
            // gives 1000; cells already shown as removed are never put back.
            fresh[w] = masks[std::size_t(r)][w] & ~m_shown.mask(r)[w];
            any = any || fresh[w];
        }
        if (!any)
            continue;
        const std::vector<CarveCell> cubes = BlockLedger::cubesOfMask(r, fresh);
        out.insert(out.end(), cubes.begin(), cubes.end());
        // Marking them shown keeps a later call from carving the same cells again.
        m_shown.removeMask(r, fresh);
    }
    return out;
}

} // namespace clusterblock
