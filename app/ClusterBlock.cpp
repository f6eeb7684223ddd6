/*
 * Packs the master's block state into a fixed kBytes buffer and checks and unpacks it on the
 * receiving side. The state is a last flag, a generation number, the pointer position, the tool
 * radius and every region's carve mask. Numbers are stored little-endian byte by byte, so the
 * layout does not depend on the host. Viewer::catchUp returns only the cells newly carved since
 * the last message and marks them shown.
 */
#include "ClusterBlock.h"

#include <cmath>
#include <cstring>

namespace clusterblock {

namespace {

// read() refuses a pointer coordinate beyond kFar_mm or a tool radius beyond kMaxRadius_mm
// (millimetres).
constexpr float kFar_mm = 1000.0f, kMaxRadius_mm = 100.0f;

void putU32(std::uint8_t *p, std::uint32_t v)
{
    // Lowest byte first: 0x01020304 is stored as 04 03 02 01.
    for (int i = 0; i < 4; ++i)
        p[i] = std::uint8_t(v >> (8 * i));
}

std::uint32_t getU32(const std::uint8_t *p)
{
    return std::uint32_t(p[0]) | (std::uint32_t(p[1]) << 8) | (std::uint32_t(p[2]) << 16) |
           (std::uint32_t(p[3]) << 24);
}

void putF32(std::uint8_t *p, float f)
{
    std::uint32_t bits;
    std::memcpy(&bits, &f, 4);
    putU32(p, bits);
}

float getF32(const std::uint8_t *p)
{
    const std::uint32_t bits = getU32(p);
    float f;
    std::memcpy(&f, &bits, 4);
    return f;
}

} // namespace

void write(const State &state, const BlockLedger &ledger, void *out)
{
    std::uint8_t *p = static_cast<std::uint8_t *>(out);
    // Zeroed first, so the padding bytes 2 and 3 and the unused flag bits are zero, which read()
    // checks.
    std::memset(p, 0, kBytes);
    p[0] = kVersion;
    p[1] = state.last ? kLastFlag : 0;
    putU32(p + 4, state.generation);
    for (int i = 0; i < 3; ++i)
        putF32(p + 8 + 4 * i, state.pointer_mm[i]);
    putF32(p + 20, state.radius_mm);
    // The masks start at byte 24. Before them come the version, the flags, two zero bytes, the
    // generation (bytes 4 to 7), pointer x, y, z (8 to 19) and the radius (20 to 23). Each 64-bit
    // word is written low half first.
    std::uint8_t *m = p + 24;
    for (int r = 0; r < BlockLedger::kRegions; ++r)
        for (std::uint64_t word : ledger.mask(r)) {
            putU32(m, std::uint32_t(word));
            putU32(m + 4, std::uint32_t(word >> 32));
            m += 8;
        }
}

bool read(const void *data, std::size_t size, State *state, std::vector<RegionMask> *masks,
          std::string *why)
{
    const std::uint8_t *p = static_cast<const std::uint8_t *>(data);
    // The size must match exactly. On every refusal the outputs are left untouched.
    if (!p || size != kBytes) {
        *why = "block state of " + std::to_string(size) + " bytes, not " + std::to_string(kBytes);
        return false;
    }
    // Refused for a different version, any flag bit other than kLastFlag, or nonzero padding.
    if (p[0] != kVersion || (p[1] & ~kLastFlag) || p[2] || p[3]) {
        *why = "block state of version " + std::to_string(p[0]);
        return false;
    }
    State s;
    s.last = (p[1] & kLastFlag) != 0;
    s.generation = getU32(p + 4);
    for (int i = 0; i < 3; ++i) {
        s.pointer_mm[i] = getF32(p + 8 + 4 * i);
        if (!std::isfinite(s.pointer_mm[i]) || std::fabs(s.pointer_mm[i]) > kFar_mm) {
            *why = "block state with its pointer out of range";
            return false;
        }
    }
    s.radius_mm = getF32(p + 20);
    // Only a radius no tool could have is refused; the nodes draw it
    // bounded as the master's own tool is (ToolRadius).
    if (!std::isfinite(s.radius_mm) || std::fabs(s.radius_mm) > kMaxRadius_mm) {
        *why = "block state with a tool radius out of range";
        return false;
    }
    std::vector<RegionMask> out(BlockLedger::kRegions);
    const std::uint8_t *m = p + 24;
    for (RegionMask &mask : out)
        for (std::uint64_t &word : mask) {
            word = std::uint64_t(getU32(m)) | (std::uint64_t(getU32(m + 4)) << 32);
            m += 8;
        }
    *state = s;
    *masks = std::move(out);
    return true;
}

std::vector<CarveCell> Viewer::catchUp(const std::vector<RegionMask> &masks)
{
    std::vector<CarveCell> out;
    // Covers only as many regions as both the ledger and the received vector have.
    for (int r = 0; r < BlockLedger::kRegions && r < int(masks.size()); ++r) {
        RegionMask fresh;
        bool any = false;
        for (std::size_t w = 0; w < fresh.size(); ++w) {
            // Keeps the bits that are received but not yet shown: shown 0b0011 and received 0b0111
            // leave 0b0100.
            fresh[w] = masks[std::size_t(r)][w] & ~m_shown.mask(r)[w];
            any = any || fresh[w];
        }
        if (!any)
            continue;
        const std::vector<CarveCell> cubes = BlockLedger::cubesOfMask(r, fresh);
        out.insert(out.end(), cubes.begin(), cubes.end());
        // Marked as shown, so a later message does not report the same cells again.
        m_shown.removeMask(r, fresh);
    }
    return out;
}

} // namespace clusterblock
