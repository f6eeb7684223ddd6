// The block's messages: what each writer makes, the reader gives back; and
// every malformed message is refused whole, with its reason, leaving the
// reader's output as it was.
#include "BlockMessage.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>

namespace {

using Bytes = std::vector<std::uint8_t>;

blockmsg::Message readOk(const Bytes &b)
{
    blockmsg::Message m;
    std::string why;
    EXPECT_TRUE(blockmsg::read(b.data(), b.size(), &m, &why)) << why;
    return m;
}

// Builds a ledger of n random carves from a fixed seed, so the same seed always gives the same
// ledger. Each carve is a single cell (level 0), or, one draw in eight, a level-2 cube of 4 mm.
BlockLedger carvedLedger(unsigned seed, int n)
{
    std::mt19937 rng(seed);
    BlockLedger ledger;
    for (int i = 0; i < n; ++i) {
        // Within a braced list the draws run left to right, so x, y, z and the level come in that
        // order.
        CarveCell c{std::uint8_t(rng() % 32), std::uint8_t(rng() % 32), std::uint8_t(rng() % 32),
                    std::uint8_t(rng() % 8 == 0 ? 2 : 0)};
        ledger.remove(c);
    }
    return ledger;
}

// Reads one whole message and expects it to pass. On failure the reason is printed and the test
// goes on, since EXPECT_TRUE does not return, so the caller then checks whatever the message
// holds.
TEST(BlockMessage, CarvesRoundTrip)
{
    // Six hundred carves over levels 0 to 5. The shape is Cube where i is a multiple of 3 and
    // Sphere otherwise, so both shapes must survive the trip.
    std::vector<CarveCell> carves;
    for (int i = 0; i < 600; ++i)
        carves.push_back(CarveCell{std::uint8_t(i % 32), std::uint8_t((i / 32) % 32),
                                   std::uint8_t(31 - i % 32), std::uint8_t(i % 6),
                                   i % 3 ? ToolShape::Sphere : ToolShape::Cube});
    // The carves are split into messages of at most 1200 bytes each. Read in turn, the messages
    // must give back every carve, in order.
    const auto messages = blockmsg::carves(carves, 1200);
    ASSERT_EQ(messages.size(), 3u); // 255 a message
    std::vector<CarveCell> back;
    for (const Bytes &b : messages) {
        EXPECT_LE(b.size(), 1200u);
        const blockmsg::Message m = readOk(b);
        EXPECT_EQ(m.type, blockmsg::kCarves);
        back.insert(back.end(), m.carves.begin(), m.carves.end());
    }
    EXPECT_EQ(back, carves);
    // One carve: 3 bytes of header and 5 of carve (its cell, level, shape).
    EXPECT_EQ(blockmsg::carves({carves[0]}, 1200)[0].size(), 8u);
}

TEST(BlockMessage, DigestAndRegionStateCarryTheLedger)
{
    // For each limit, the digests and then the state of all 64 regions go over in as many messages
    // as needed. At 72 bytes, with a 4-byte start and 10 bytes a digest as the refusal table
    // shows, one message holds at most six digests. A 72-byte message also still fits one mask
    // entry: 3 bytes of start, then 2 of region and form and 64 of mask.
    for (std::size_t limit : {std::size_t(72), std::size_t(400), std::size_t(1200)}) {
        BlockLedger ledger = carvedLedger(3, 2000);
        // A level-4 cube at the origin spans 16 cells an axis, two regions of 8 on each, which
        // makes eight regions whole.
        ledger.remove(CarveCell{0, 0, 0, 4}); // eight whole regions
        BlockLedger copy;
        // Each digest lands at first_region plus its place, so a message may cover any run of
        // regions. A region that no message covered keeps a default digest and fails the
        // comparison below.
        std::vector<RegionDigest> digests(BlockLedger::kRegions);
        for (const Bytes &b : blockmsg::digest(ledger, limit)) {
            EXPECT_LE(b.size(), limit);
            const blockmsg::Message m = readOk(b);
            for (std::size_t i = 0; i < m.digests.size(); ++i)
                digests[std::size_t(m.first_region) + i] = m.digests[i];
        }
        std::vector<int> all;
        for (int r = 0; r < BlockLedger::kRegions; ++r) {
            EXPECT_EQ(digests[std::size_t(r)], ledger.digest(r)) << r;
            all.push_back(r);
        }
        // The copy takes each region's mask by its index. Equal masks for every region show that
        // no entry was lost between messages.
        for (const Bytes &b : blockmsg::regionState(ledger, all, limit)) {
            EXPECT_LE(b.size(), limit);
            for (const auto &region : readOk(b).regions)
                copy.removeMask(region.first, region.second);
        }
        for (int r = 0; r < BlockLedger::kRegions; ++r)
            EXPECT_EQ(copy.mask(r), ledger.mask(r)) << "limit " << limit << " region " << r;
    }
}

TEST(BlockMessage, RegionsTakeTheirSmallestForm)
{
    // The forms are as the refusal table spells them. Whole is region and form, 2 bytes; cubes add
    // a count and 2 bytes a cube; a mask adds 64 bytes. Region 2 holds 67 cells (i = 0, 3, ...,
    // 198). As single-cell cubes these would take 3 + 134 = 137 bytes, so the 66-byte mask is the
    // smallest.
    BlockLedger ledger;
    ledger.remove(CarveCell{0, 0, 0, 3}); // region 0 whole: 2 bytes
    ledger.remove(CarveCell{8, 0, 0, 0}); // region 1, one cell: 2 + 1 + 2
    for (int i = 0; i < 200; i += 3)      // region 2, scattered: 2 + 64
        ledger.remove(
            CarveCell{std::uint8_t(16 + i % 8), std::uint8_t(i / 8 % 8), std::uint8_t(i / 64), 0});
    EXPECT_EQ(blockmsg::regionEntryBytes(ledger, 0), 2u);
    EXPECT_EQ(blockmsg::regionEntryBytes(ledger, 1), 5u);
    EXPECT_EQ(blockmsg::regionEntryBytes(ledger, 2), 66u);
}

TEST(BlockMessage, PointerRoundTrip)
{
    const float at[3] = {-12.5f, 3.25f, 40.0f};
    // The flag argument sets shown. With no shape given, the pointer reads back as a sphere.
    const blockmsg::Message m = readOk(blockmsg::pointer(at, 2.5f, true));
    EXPECT_EQ(m.type, blockmsg::kPointer);
    EXPECT_TRUE(m.shown);
    EXPECT_EQ(m.radius_mm, 2.5f);
    EXPECT_EQ(m.shape, ToolShape::Sphere);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(m.position_mm[i], at[i]);
    const blockmsg::Message cube = readOk(blockmsg::pointer(at, 2.5f, false, ToolShape::Cube));
    EXPECT_FALSE(cube.shown);
    EXPECT_EQ(cube.shape, ToolShape::Cube);
}

// Builds a pointer message by hand, 19 bytes: version 3, type 4, a flags byte, then x, y, z and
// radius as raw floats in host byte order. This lets the table try values a writer would not send.
Bytes floats(std::uint8_t flags, float x, float y, float z, float r)
{
    Bytes b = {3, 4, flags};
    for (float f : {x, y, z, r}) {
        std::uint8_t raw[4];
        std::memcpy(raw, &f, 4);
        b.insert(b.end(), raw, raw + 4);
    }
    return b;
}

TEST(BlockMessage, BadMessagesAreRefusedWhole)
{
    // A mask-form entry (form 1) for region 5 whose 64 bytes are all zero: right in length, but
    // with no cell.
    const Bytes mask_of_zeros = [] {
        Bytes b = {3, 3, 1, 5, 1};
        b.resize(b.size() + 64, 0);
        return b;
    }();
    const struct {
        const char *name;
        Bytes bytes;
        const char *why; // part of the reason
    } table[] = {
        {"empty", {}, "no header"},
        {"one byte", {2}, "no header"},
        {"older version", {2, 1, 1, 0, 0, 0, 0}, "version 2 from an older voxmold"},
        {"newer version", {4, 1, 1, 0, 0, 0, 0, 0}, "version 4 from a newer voxmold"},
        {"unknown type", {3, 9}, "unknown type 9"},
        {"carve count missing", {3, 1}, "without a count"},
        {"no carves", {3, 1, 0}, "no carve"},
        {"carves cut short", {3, 1, 2, 0, 0, 0, 0, 0, 1, 1}, "not 10"},
        {"carves too long", {3, 1, 1, 0, 0, 0, 0, 0, 7}, "not 5"},
        {"old carve width", {3, 1, 1, 0, 0, 0, 0}, "not 5"},
        {"cell outside", {3, 1, 1, 32, 0, 0, 0, 0}, "outside the block"},
        {"cell far outside", {3, 1, 1, 0, 0, 255, 0, 0}, "outside the block"},
        {"level too big", {3, 1, 1, 0, 0, 0, 6, 0}, "tool level 6"},
        {"shape unknown", {3, 1, 1, 0, 0, 0, 0, 2}, "tool shape 2"},
        {"second carve bad", {3, 1, 2, 1, 1, 1, 0, 1, 1, 40, 1, 0, 0}, "outside the block"},
        {"digest past the block", {3, 2, 60, 5}, "the block has 0 .. 63"},
        {"digest of nothing", {3, 2, 0, 0}, "the block has 0 .. 63"},
        {"digest cut short", {3, 2, 0, 2, 1, 0, 1, 0, 0, 0, 0, 0, 0, 0}, "not 20"},
        {"digest count too big", {3, 2, 0, 1, 0x01, 0x02, 1, 0, 0, 0, 0, 0, 0, 0}, "513 cells"},
        {"digest hash without cells", {3, 2, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 9}, "count 0"},
        {"digest old width", {3, 2, 0, 1, 1, 0, 9, 0, 0, 0}, "not 10"},
        {"region state empty", {3, 3, 0}, "without regions"},
        {"region state too many", {3, 3, 65}, "the block has 64"},
        {"region outside", {3, 3, 1, 64, 0}, "region 64"},
        {"region form unknown", {3, 3, 1, 0, 7}, "unknown form 7"},
        {"region mask cut short", {3, 3, 1, 0, 1, 0xff}, "cut short"},
        {"region mask empty", mask_of_zeros, "empty mask"},
        {"region cubes none", {3, 3, 1, 0, 2, 0}, "no cubes"},
        {"region cubes cut short", {3, 3, 1, 0, 2, 2, 0, 0}, "cut short"},
        {"region cube not aligned", {3, 3, 1, 0, 2, 1, 0x01, 0x02}, "not aligned"},
        {"region cube reserved bits", {3, 3, 1, 0, 2, 1, 0x00, 0x08}, "reserved"},
        {"region state stray bytes", {3, 3, 1, 0, 0, 9}, "stray"},
        {"region state announces two", {3, 3, 2, 0, 0}, "cut short"},
        {"pointer short", {3, 4, 1, 0}, "wrong length"},
        {"pointer flags", floats(4, 0, 0, 0, 1), "unknown flags"},
        {"pointer nan", floats(1, NAN, 0, 0, 1), "position out of range"},
        {"pointer far", floats(1, 0, 1001, 0, 1), "position out of range"},
        {"pointer infinite", floats(1, 0, 0, INFINITY, 1), "position out of range"},
        {"radius negative", floats(1, 0, 0, 0, -0.5f), "tool radius"},
        {"radius huge", floats(1, 0, 0, 0, 101), "tool radius"},
        {"radius nan", floats(1, 0, 0, 0, NAN), "tool radius"},
    };
    // Each row starts from a message already holding a pointer type, radius 42 and one carve. A
    // refused read must keep all three as they were, whatever stage the bytes fail at, and its
    // reason must contain the row's fragment.
    for (const auto &row : table) {
        blockmsg::Message m;
        m.type = blockmsg::kPointer;
        m.radius_mm = 42;
        m.carves.push_back(CarveCell{1, 2, 3, 4});
        std::string why;
        EXPECT_FALSE(blockmsg::read(row.bytes.data(), row.bytes.size(), &m, &why)) << row.name;
        EXPECT_NE(why.find(row.why), std::string::npos) << row.name << ": " << why;
        // Nothing of it was taken.
        EXPECT_EQ(m.type, blockmsg::kPointer) << row.name;
        EXPECT_EQ(m.radius_mm, 42) << row.name;
        // ASSERT ends the row here, so carves[0] is never read from an emptied vector.
        ASSERT_EQ(m.carves.size(), 1u) << row.name;
        EXPECT_TRUE(m.carves[0] == (CarveCell{1, 2, 3, 4})) << row.name;
    }
    // Null data of any length is no message.
    blockmsg::Message m;
    std::string why;
    // A null pointer with a nonzero length is refused, not read.
    EXPECT_FALSE(blockmsg::read(nullptr, 100, &m, &why));
}

} // namespace
