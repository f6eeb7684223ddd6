/*
 * Encodes and decodes the byte messages that copies exchange about one block, using wire::Reader
 * and wire::Writer for the fields. read checks the version and type bytes, then hands the rest to
 * one per-type reader. Each reader checks counts against the exact bytes left before trusting
 * them, and fills a local Message that is moved into the caller's only on success. The writers
 * split long content across messages of at most `limit` bytes. Region entries take one of three
 * forms chosen by writeRegion and decoded back into a mask by readRegion.
 */
#include "BlockMessage.h"

#include "Wire.h"

#include <cmath>
#include <cstring>

namespace blockmsg {

namespace {

// How a region entry of a region-state message carries its cells. writeRegion picks the form by
// content and size, and readRegion accepts only these three.
enum RegionForm : std::uint8_t {
    kFull = 0,  // every cell removed
    kMask = 1,  // 64 bytes: bit (z·8 + y)·8 + x of the region's cells
    kCubes = 2, // a count, then that many 16-bit cubes
};

constexpr std::size_t kMaskBytes = 64;
constexpr std::size_t kDigestEntryBytes = 10; // count u16, hash u64

using wire::Reader;
using wire::Writer;

constexpr std::size_t kCarveBytes = 5; // x, y, z, level, shape

// Returns false so a reader can `return fail(...)` in one step; a null `why` only drops the text.
bool fail(std::string *why, const std::string &text)
{
    if (why)
        *why = text;
    return false;
}

std::string str(long v) { return std::to_string(v); }

bool readCarves(Reader &in, Message *m, std::string *why)
{
    // A one-byte count caps a message at 255 carves, matching kMaxCarvesPerMessage.
    std::uint8_t n = 0;
    if (!in.u8(&n))
        return fail(why, "carve message without a count");
    if (n == 0)
        return fail(why, "carve message with no carve");
    // The exact length is checked before any carve is read, so the unchecked reads below cannot
    // run short and trailing bytes are refused. Two carves need exactly 10 bytes.
    if (in.left() != std::size_t(n) * kCarveBytes)
        return fail(why, "carve message of " + str(n) + " carves has " + str(long(in.left())) +
                             " bytes of carves, not " + str(long(n * kCarveBytes)));
    for (int i = 0; i < n; ++i) {
        CarveCell c;
        std::uint8_t shape = 0;
        in.u8(&c.x), in.u8(&c.y), in.u8(&c.z), in.u8(&c.level), in.u8(&shape);
        // The fields are unsigned bytes, so only the upper bounds need checking.
        if (c.x >= BlockLedger::kCells || c.y >= BlockLedger::kCells || c.z >= BlockLedger::kCells)
            return fail(why, "carve at cell (" + str(c.x) + ", " + str(c.y) + ", " + str(c.z) +
                                 ") outside the block");
        if (c.level > BlockLedger::kMaxLevel)
            return fail(why, "carve with tool level " + str(c.level) + " (0 .. 5)");
        if (shape >= kToolShapes)
            return fail(why, "carve with tool shape " + str(shape) + " (0 .. " +
                                 str(kToolShapes - 1) + ")");
        c.shape = ToolShape(shape);
        m->carves.push_back(c);
    }
    return true;
}

bool readDigest(Reader &in, Message *m, std::string *why)
{
    std::uint8_t first = 0, n = 0;
    if (!in.u8(&first) || !in.u8(&n))
        return fail(why, "digest without its regions");
    // first and n are bytes and their sum is taken in int, so it cannot wrap. First 60 with n 6
    // reaches 66 and is refused.
    if (n == 0 || first >= BlockLedger::kRegions || first + n > BlockLedger::kRegions)
        return fail(why, "digest of regions " + str(first) + " .. " + str(first + n - 1) +
                             " (the block has 0 .. 63)");
    if (in.left() != std::size_t(n) * kDigestEntryBytes)
        return fail(why, "digest of " + str(n) + " regions has " + str(long(in.left())) +
                             " bytes, not " + str(long(n * kDigestEntryBytes)));
    m->first_region = first;
    for (int i = 0; i < n; ++i) {
        RegionDigest d;
        in.u16(&d.count), in.u64(&d.hash);
        if (d.count > 512)
            return fail(why, "digest counts " + str(d.count) + " cells in a region of 512");
        // Matches hashMask, where a region has hash 0 exactly when it is untouched, so any other
        // pairing cannot come from a ledger.
        if ((d.count == 0) != (d.hash == 0))
            return fail(why, "digest of region " + str(first + i) + " with count " + str(d.count) +
                                 (d.count == 0 ? " and a hash" : " and no hash"));
        m->digests.push_back(d);
    }
    return true;
}

bool readRegion(Reader &in, Message *m, std::string *why)
{
    std::uint8_t region = 0, form = 0;
    if (!in.u8(&region) || !in.u8(&form))
        return fail(why, "region state cut short");
    if (region >= BlockLedger::kRegions)
        return fail(why, "region " + str(region) + " (the block has 0 .. 63)");
    RegionMask mask;
    mask.fill(0);
    switch (form) {
    // The full form carries no further bytes.
    case kFull: mask.fill(~std::uint64_t(0)); break;
    case kMask:
        for (std::uint64_t &w : mask)
            if (!in.u64(&w))
                return fail(why, "mask of region " + str(region) + " cut short");
        // An empty mask is refused because regionState never sends untouched regions.
        if (BlockLedger::countMask(mask) == 0)
            return fail(why, "empty mask for region " + str(region));
        break;
    case kCubes: {
        std::uint8_t n = 0;
        if (!in.u8(&n) || n == 0)
            return fail(why, "no cubes for region " + str(region));
        // Cubes are two bytes each, so the length is checked once before the unchecked reads.
        if (in.left() < std::size_t(n) * 2)
            return fail(why, str(n) + " cubes of region " + str(region) + " cut short");
        for (int i = 0; i < n; ++i) {
            std::uint16_t c = 0;
            in.u16(&c);
            // Bits 0-2 hold x, 3-5 y, 6-8 z and 9-10 the level (edge 1 .. 8), all local to the
            // region; this is the same layout writeRegion packs.
            const int x = c & 7, y = (c >> 3) & 7, z = (c >> 6) & 7, level = (c >> 9) & 3;
            const int edge = 1 << level;
            if (c >> 11)
                return fail(why, "cube of region " + str(region) + " with reserved bits set");
            // Alignment keeps the cube inside the region: x is a multiple of edge and at most 7,
            // so x + edge never passes 8. Edge 4 at x 4 is accepted, and at x 2 it is refused.
            if (x % edge || y % edge || z % edge)
                return fail(why, "cube of edge " + str(edge) + " at (" + str(x) + ", " + str(y) +
                                     ", " + str(z) + ") not aligned in region " + str(region));
            for (int k = z; k < z + edge; ++k)
                for (int j = y; j < y + edge; ++j)
                    for (int l = x; l < x + edge; ++l) {
                        const int bit = (k * 8 + j) * 8 + l;
                        mask[std::size_t(bit >> 6)] |= std::uint64_t(1) << (bit & 63);
                    }
        }
        break;
    }
    default: return fail(why, "region " + str(region) + " in unknown form " + str(form));
    }
    m->regions.emplace_back(region, mask);
    return true;
}

bool readRegionState(Reader &in, Message *m, std::string *why)
{
    std::uint8_t n = 0;
    if (!in.u8(&n) || n == 0)
        return fail(why, "region state without regions");
    if (n > BlockLedger::kRegions)
        return fail(why, "region state of " + str(n) + " regions (the block has 64)");
    // A region listed twice is accepted and gives two entries in `regions`.
    for (int i = 0; i < n; ++i)
        if (!readRegion(in, m, why))
            return false;
    // Entries carry no overall length, so leftover bytes are found only after the last one is
    // parsed.
    if (in.left() != 0)
        return fail(why, "region state followed by " + str(long(in.left())) + " stray bytes");
    return true;
}

bool readPointer(Reader &in, Message *m, std::string *why)
{
    std::uint8_t flags = 0;
    // After the flags, exactly four floats must follow: x, y, z and the radius.
    if (!in.u8(&flags) || in.left() != 16)
        return fail(why, "pointer message of the wrong length");
    if (flags & ~(kPointerShown | kPointerCube))
        return fail(why, "pointer message with unknown flags " + str(flags));
    float v[4];
    for (float &f : v)
        in.f32(&f);
    // NaN and infinity fail isfinite, so they are refused along with points too far from the
    // block.
    for (int i = 0; i < 3; ++i)
        if (!std::isfinite(v[i]) || std::fabs(v[i]) > wire::kMaxPointerDistance_mm)
            return fail(why, "pointer position out of range");
    if (!std::isfinite(v[3]) || v[3] < 0.0f || v[3] > wire::kMaxToolRadius_mm)
        return fail(why, "tool radius out of range (0 .. 100 mm)");
    m->shown = (flags & kPointerShown) != 0;
    m->shape = (flags & kPointerCube) ? ToolShape::Cube : ToolShape::Sphere;
    for (int i = 0; i < 3; ++i)
        m->position_mm[i] = v[i];
    m->radius_mm = v[3];
    return true;
}

bool readRequest(Reader &in, Message *m, std::string *why)
{
    std::uint32_t addr = 0, pid = 0;
    std::uint64_t wanted = 0;
    // Exactly 16 bytes: the addr and pid of the copy asked (4 bytes each), then the 64-bit region
    // bitmask.
    if (in.left() != 16)
        return fail(why, "request of " + str(long(in.left())) + " bytes, not 16");
    in.u32(&addr), in.u32(&pid), in.u64(&wanted);
    if (wanted == 0)
        return fail(why, "request for no region");
    m->to = ZOZONETID{addr, pid};
    m->wanted = wanted;
    return true;
}

// One region's entry: its index, its form, and what the form needs.
void writeRegion(const BlockLedger &ledger, int region, Writer *w)
{
    const RegionDigest d = ledger.digest(region);
    w->u8(unsigned(region));
    // A full region needs only its index and form, 2 bytes in all.
    if (d.count == 512) {
        w->u8(kFull);
        return;
    }
    const std::vector<CarveCell> cubes = BlockLedger::cubesOfMask(region, ledger.mask(region));
    // The cube form takes 3 + 2n bytes against 66 for the mask form, and is used up to 31 cubes
    // (2·31 + 1 = 63 < 64). For example, 3 cubes need 9 bytes, and the limit also keeps n within
    // the one-byte count.
    if (cubes.size() * 2 + 1 < kMaskBytes) {
        int origin[3];
        BlockLedger::regionOrigin(region, origin);
        w->u8(kCubes);
        w->u8(unsigned(cubes.size()));
        for (const CarveCell &c : cubes)
            w->u16(unsigned(c.x - origin[0]) | (unsigned(c.y - origin[1]) << 3) |
                   (unsigned(c.z - origin[2]) << 6) | (unsigned(c.level) << 9));
        return;
    }
    w->u8(kMask);
    for (std::uint64_t word : ledger.mask(region))
        w->u64(word);
}

} // namespace

bool read(const void *data, std::size_t length, Message *out, std::string *why)
{
    Reader in(data, length);
    std::uint8_t version = 0, type = 0;
    if (!in.u8(&version) || !in.u8(&type))
        return fail(why, "message of " + str(long(length)) + " bytes has no header");
    // The version is checked before the type, so a message from another version is reported as
    // such rather than as malformed.
    if (version != kVersion)
        return fail(why, "message of version " + str(version) + " from " +
                             (version < kVersion ? "an older" : "a newer") +
                             " voxmold (this copy speaks version " + str(kVersion) +
                             "): the block is not shared with that copy; run the same voxmold "
                             "at every site");
    // Built locally and moved into `out` only after its reader succeeds, so `out` stays untouched
    // on any failure.
    Message m;
    m.type = Type(type);
    bool ok = false;
    switch (type) {
    case kCarves: ok = readCarves(in, &m, why); break;
    case kDigest: ok = readDigest(in, &m, why); break;
    case kRegionState: ok = readRegionState(in, &m, why); break;
    case kPointer: ok = readPointer(in, &m, why); break;
    case kRequest: ok = readRequest(in, &m, why); break;
    default: return fail(why, "message of unknown type " + str(type));
    }
    if (!ok)
        return false;
    *out = std::move(m);
    return true;
}

std::vector<std::vector<std::uint8_t>> carves(const std::vector<CarveCell> &list, std::size_t limit)
{
    std::vector<std::vector<std::uint8_t>> out;
    // Three header bytes precede 5-byte carves, so limit 72 gives (72 − 3) / 5 = 13 per message.
    // Large limits are capped at 255 by the count byte, and an empty list yields no messages.
    const std::size_t per = std::min<std::size_t>(kMaxCarvesPerMessage, (limit - 3) / kCarveBytes);
    for (std::size_t at = 0; at < list.size(); at += per) {
        const std::size_t n = std::min(per, list.size() - at);
        Writer w;
        w.u8(kVersion), w.u8(kCarves), w.u8(unsigned(n));
        for (std::size_t i = at; i < at + n; ++i)
            w.u8(list[i].x), w.u8(list[i].y), w.u8(list[i].z), w.u8(list[i].level),
                w.u8(unsigned(list[i].shape));
        out.push_back(std::move(w.bytes()));
    }
    return out;
}

std::vector<std::vector<std::uint8_t>> digest(const BlockLedger &ledger, std::size_t limit)
{
    std::vector<std::vector<std::uint8_t>> out;
    // Four header bytes (version, type, first, count) precede 10-byte entries, so limit 72 gives 6
    // regions per message. The 64 regions then go out in 11 messages, the last holding 4.
    const int per =
        int(std::min<std::size_t>(BlockLedger::kRegions, (limit - 4) / kDigestEntryBytes));
    for (int first = 0; first < BlockLedger::kRegions; first += per) {
        const int n = std::min(per, BlockLedger::kRegions - first);
        Writer w;
        w.u8(kVersion), w.u8(kDigest), w.u8(unsigned(first)), w.u8(unsigned(n));
        for (int r = first; r < first + n; ++r) {
            const RegionDigest d = ledger.digest(r);
            w.u16(d.count), w.u64(d.hash);
        }
        out.push_back(std::move(w.bytes()));
    }
    return out;
}

// Encodes the entry only to measure it: 2 bytes for a full region, 66 for the mask form.
std::size_t regionEntryBytes(const BlockLedger &ledger, int region)
{
    Writer w;
    writeRegion(ledger, region, &w);
    return w.bytes().size();
}

std::vector<std::vector<std::uint8_t>>
regionState(const BlockLedger &ledger, const std::vector<int> &regions, std::size_t limit)
{
    std::vector<std::vector<std::uint8_t>> out;
    Writer w;
    int count = 0;
    // Closes the message being built. The count byte at offset 2, written as 0 with the header, is
    // patched in, and the buffer is cleared for the next message.
    auto flush = [&] {
        if (count == 0)
            return;
        w.bytes()[2] = std::uint8_t(count);
        out.push_back(std::move(w.bytes()));
        w.bytes().clear();
        count = 0;
    };
    for (int region : regions) {
        // Bad indices and untouched regions are skipped. A region listed twice is written twice.
        if (region < 0 || region >= BlockLedger::kRegions || ledger.digest(region).count == 0)
            continue;
        Writer entry;
        writeRegion(ledger, region, &entry);
        // A new message starts only when the entry would push the current one past `limit`. The
        // first entry of a message always goes in, and it fits since 3 + 66 bytes is under
        // kMinPacket.
        if (count > 0 && w.bytes().size() + entry.bytes().size() > limit)
            flush();
        if (count == 0)
            w.u8(kVersion), w.u8(kRegionState), w.u8(0);
        w.bytes().insert(w.bytes().end(), entry.bytes().begin(), entry.bytes().end());
        ++count;
    }
    flush();
    return out;
}

std::vector<std::uint8_t> pointer(const float position_mm[3], float radius_mm, bool shown,
                                  ToolShape shape)
{
    Writer w;
    // Version, type and one flag byte, then four floats: 19 bytes, the length readPointer expects.
    w.u8(kVersion), w.u8(kPointer),
        w.u8((shown ? kPointerShown : 0u) | (shape == ToolShape::Cube ? kPointerCube : 0u));
    for (int i = 0; i < 3; ++i)
        w.f32(position_mm[i]);
    w.f32(radius_mm);
    return std::move(w.bytes());
}

std::vector<std::uint8_t> request(const ZOZONETID &to, std::uint64_t wanted)
{
    Writer w;
    // 18 bytes in all, matching the 16 that readRequest requires after the header.
    w.u8(kVersion), w.u8(kRequest);
    w.u32(to.addr), w.u32(to.pid), w.u64(wanted);
    return std::move(w.bytes());
}

} // namespace blockmsg
