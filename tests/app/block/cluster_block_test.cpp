// ClusterBlock: the block state the master hands every node. What is written
// reads back; a state that is not whole, of another version or with a
// pointer or radius out of range is refused; a node catching up carves
// exactly the cells it does not show yet, and carving those cubes gives the
// master's cells whichever versions it skipped.
#include "ClusterBlock.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes written(const clusterblock::State &state, const BlockLedger &ledger)
{
    Bytes b(clusterblock::kBytes);
    clusterblock::write(state, ledger, b.data());
    return b;
}

BlockLedger carved(unsigned seed, int n)
{
    std::mt19937 rng(seed);
    BlockLedger l;
    for (int i = 0; i < n; ++i)
        l.remove(CarveCell{std::uint8_t(rng() % 32), std::uint8_t(rng() % 32),
                           std::uint8_t(rng() % 32), std::uint8_t(rng() % 9 == 0 ? 2 : 0)});
    return l;
}

TEST(ClusterBlock, StateRoundTrips)
{
    clusterblock::State s;
    s.generation = 77;
    s.pointer_mm[0] = -3.5f, s.pointer_mm[1] = 12.0f, s.pointer_mm[2] = 40.25f;
    s.radius_mm = 0.25f; // passed as it came; the nodes draw it bounded
    s.shape = ToolShape::Cube;
    const BlockLedger ledger = carved(4, 300);
    const Bytes b = written(s, ledger);
    clusterblock::State back;
    std::vector<RegionMask> masks;
    std::string why;
    ASSERT_TRUE(clusterblock::read(b.data(), b.size(), &back, &masks, &why)) << why;
    EXPECT_EQ(back.generation, 77u);
    EXPECT_EQ(back.radius_mm, 0.25f);
    EXPECT_EQ(back.shape, ToolShape::Cube);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(back.pointer_mm[i], s.pointer_mm[i]);
    ASSERT_EQ(masks.size(), std::size_t(BlockLedger::kRegions));
    for (int r = 0; r < BlockLedger::kRegions; ++r)
        EXPECT_EQ(masks[std::size_t(r)], ledger.mask(r)) << r;
}

TEST(ClusterBlock, BadStatesAreRefusedWhole)
{
    const Bytes good = written(clusterblock::State{}, carved(1, 50));
    auto withFloat = [&](std::size_t at, float f) {
        Bytes b = good;
        std::memcpy(b.data() + at, &f, 4);
        return b;
    };
    Bytes other_version = good;
    other_version[0] = 1;
    Bytes stray = good;
    stray[3] = 1;
    Bytes shape = good;
    shape[2] = 2;
    const struct {
        const char *name;
        Bytes bytes;
        const char *why;
    } table[] = {
        {"empty", {}, "0 bytes"},
        {"cut short", Bytes(good.begin(), good.end() - 1), "not 4120"},
        {"too long",
         [&] {
             Bytes b = good;
             b.push_back(0);
             return b;
         }(),
         "not 4120"},
        {"other version", other_version, "version 1 (this node reads version 2)"},
        {"reserved bytes", stray, "unknown flags"},
        {"unknown shape", shape, "tool shape"},
        {"pointer nan", withFloat(8, NAN), "pointer"},
        {"pointer far", withFloat(16, 1e6f), "pointer"},
        {"radius infinite", withFloat(20, INFINITY), "radius"},
        {"radius huge", withFloat(20, 101.0f), "radius"},
        // Refused as a message from another site is: no tool has one.
        {"radius negative", withFloat(20, -0.5f), "radius"},
    };
    for (const auto &row : table) {
        clusterblock::State s;
        s.generation = 9;
        std::vector<RegionMask> masks(1);
        std::string why;
        EXPECT_FALSE(clusterblock::read(row.bytes.data(), row.bytes.size(), &s, &masks, &why))
            << row.name;
        EXPECT_NE(why.find(row.why), std::string::npos) << row.name << ": " << why;
        EXPECT_EQ(s.generation, 9u) << row.name;
        EXPECT_EQ(masks.size(), 1u) << row.name;
    }
}

TEST(ClusterBlock, CatchingUpCarvesOnlyWhatIsNew)
{
    // The master's block grows; the node sees only some versions (a pass
    // that replaced an unread one is never seen).
    BlockLedger master;
    clusterblock::Viewer node;
    BlockLedger rebuilt; // what the node's carves give
    std::mt19937 rng(3);
    for (int version = 0; version < 30; ++version) {
        for (int i = 0; i < 20; ++i)
            master.remove(CarveCell{std::uint8_t(rng() % 32), std::uint8_t(rng() % 32),
                                    std::uint8_t(rng() % 32),
                                    std::uint8_t(rng() % 10 == 0 ? 3 : 0)});
        if (version % 3 == 1)
            continue; // skipped
        std::vector<RegionMask> masks;
        for (int r = 0; r < BlockLedger::kRegions; ++r)
            masks.push_back(master.mask(r));
        for (const CarveCell &c : node.catchUp(masks))
            EXPECT_GT(rebuilt.remove(c), 0) << "a carve of cells already shown";
        EXPECT_TRUE(node.catchUp(masks).empty()) << "the same version again carves nothing";
        for (int r = 0; r < BlockLedger::kRegions; ++r)
            ASSERT_EQ(rebuilt.mask(r), master.mask(r)) << "version " << version << " region " << r;
    }
}

} // namespace
