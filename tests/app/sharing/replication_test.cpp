// The three replications driven through their one interface, each row of a
// table the same script: the stylus carves, a pass and a frame go by, the
// tool changes, the device moves the pointer, the copy stops. Each row says
// what the block's document must have been handed at every step. The
// cluster's display data is an in-memory stand-in whose passed version the
// next frame shows; the sites' messages go nowhere but one test's peer.
#include "removed_cells.h"

#include "BlockCells.h"
#include "BlockDocument.h"
#include "BlockMessage.h"
#include "BlockTree.h"
#include "ClusterBlock.h"
#include "ClusterReplication.h"
#include "LoneReplication.h"
#include "SiteReplication.h"

#include <Inventor/SbLinear.h>
#include <Inventor/SoDB.h>
#include <Inventor/nodes/SoSeparator.h>
#include <Inventor/nodes/SoTransform.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

// What a replication handed the document.
class FakeDocument : public BlockDocument {
  public:
    void carveCells(const std::vector<CarveCell> &carves) override
    {
        for (const CarveCell &c : carves)
            for (const CarveCell &cube : Tool::cubes(c))
                cells.carve(cube);
    }
    void carveAtTip(const float at_mm[3]) override
    {
        ++walks;
        last_walk = SbVec3f(at_mm[0], at_mm[1], at_mm[2]);
    }
    void restoreBlock(const BlockTree &) override { ++restores; }
    void showTool(ToolShape shape, float radius_mm, const float *at_mm) override
    {
        ++shown;
        shown_shape = shape;
        shown_radius = radius_mm;
        shown_at = at_mm != nullptr;
    }
    void placeTool(const SbMatrix &) override { ++placed; }

    RemovedCells cells;
    int walks = 0, restores = 0, shown = 0, placed = 0;
    SbVec3f last_walk;
    ToolShape shown_shape = ToolShape::Sphere;
    float shown_radius = 0.0f;
    bool shown_at = false;
};

// The cluster's display data: a pass copies the application buffer, which a
// frame then shows (the runtime's frame switch, all nodes at once).
struct FakeDisplayData {
    std::vector<unsigned char> buffer = std::vector<unsigned char>(clusterblock::kBytes);
    std::vector<unsigned char> shown;
    int passes = 0;
    int frame = 0;

    ClusterReplication::Channel channel()
    {
        ClusterReplication::Channel c;
        c.buffer = buffer.data();
        c.pass = [this](void *) {
            shown = buffer;
            ++passes;
        };
        c.current = [this](int *size) -> const void * {
            *size = int(shown.size());
            return shown.empty() ? nullptr : shown.data();
        };
        c.frameNumber = [this] { return frame; };
        return c;
    }
};

SiteShare::Options quietOptions(std::function<void(const void *, int)> send)
{
    SiteShare::Options o;
    o.send = std::move(send);
    o.self = [] { return ZOZONETID{0x0100007fu, 1}; };
    o.say = [](const std::string &) {};
    o.warn = [](const std::string &) {};
    o.digest_period_s = 0.05;
    o.quiet_s = 0.02;
    o.repush_s = 0.05;
    return o;
}

struct Rig {
    FakeDocument document;
    FakeDisplayData display;
    SoSeparator *root = nullptr;
    SoTransform *offset = nullptr;
    std::unique_ptr<Replication> replication;
    Rig()
    {
        SoDB::init();
        root = new SoSeparator;
        root->ref();
        offset = new SoTransform;
        offset->ref();
    }
    ~Rig()
    {
        replication.reset();
        offset->unref();
        root->unref();
    }
};

enum class Kind { Lone, Cluster, Sites };

struct Row {
    const char *name;
    Kind kind;
    // A sphere's stylus carve walks the octree (a copy alone) or is a cell
    // carve like any other (shared: the order of carves must not matter).
    bool sphere_walks;
    // The tool keys and the device place the pointer here, or the master's
    // passed state does, on every node in the same frame.
    bool pointer_from_device;
};

const Row kRows[] = {
    {"lone", Kind::Lone, true, true},
    {"cluster", Kind::Cluster, false, false},
    {"sites", Kind::Sites, false, true},
};

void make(Rig &rig, Kind kind, const Tool &tool)
{
    switch (kind) {
    case Kind::Lone: rig.replication.reset(new LoneReplication(rig.document)); break;
    case Kind::Cluster:
        rig.replication.reset(
            new ClusterReplication(rig.document, true, tool, rig.display.channel(), nullptr));
        break;
    case Kind::Sites:
        rig.replication.reset(
            new SiteReplication(std::unique_ptr<Replication>(new LoneReplication(rig.document)),
                                rig.root, rig.offset, quietOptions([](const void *, int) {})));
        break;
    }
}

// One pass of the application thread around the stylus, then a frame.
void passAndFrame(Rig &rig, const float at[3], const Tool &tool,
                  const std::function<void()> &stylus)
{
    rig.replication->receive();
    stylus();
    rig.replication->publish(at, tool);
    ++rig.display.frame;
    rig.replication->frame();
}

TEST(Replication, EveryImplementationCarvesThroughOneInterface)
{
    for (const Row &row : kRows) {
        SCOPED_TRACE(row.name);
        Rig rig;
        Tool tool;
        tool.setRadius(1.5f);
        tool.setShape(ToolShape::Cube);
        make(rig, row.kind, tool);
        const float at[3] = {3.0f, -4.0f, 7.0f};

        // A cube tool's stylus carve: its cells, and nothing before the
        // frame on a cluster.
        rig.replication->receive();
        rig.replication->stylusCarve(at, tool);
        RemovedCells want;
        for (const CarveCell &cube : Tool::cubes(tool.carveAt(at)))
            want.carve(cube);
        if (row.kind == Kind::Cluster)
            EXPECT_EQ(rig.document.cells.count(), 0);
        rig.replication->publish(at, tool);
        ++rig.display.frame;
        rig.replication->frame();
        EXPECT_TRUE(rig.document.cells == want);
        EXPECT_GT(want.count(), 0);

        // A sphere's stylus carve.
        Tool sphere = tool;
        sphere.setShape(ToolShape::Sphere);
        const float elsewhere[3] = {-10.0f, 10.0f, -10.0f};
        passAndFrame(rig, elsewhere, sphere,
                     [&] { rig.replication->stylusCarve(elsewhere, sphere); });
        if (row.sphere_walks) {
            EXPECT_EQ(rig.document.walks, 1);
            EXPECT_EQ(rig.document.last_walk, SbVec3f(-10.0f, 10.0f, -10.0f));
            EXPECT_TRUE(rig.document.cells == want);
        } else {
            EXPECT_EQ(rig.document.walks, 0);
            for (const CarveCell &cube : Tool::cubes(sphere.carveAt(elsewhere)))
                want.carve(cube);
            EXPECT_TRUE(rig.document.cells == want);
        }

        // Carves that enter the block as received ones do.
        const CarveCell received{20, 21, 22, 1, ToolShape::Sphere};
        passAndFrame(rig, elsewhere, sphere, [&] { rig.replication->carve({received}); });
        want.carve(received);
        EXPECT_TRUE(rig.document.cells == want);

        // The tool changes and the device moves.
        const int shown_before = rig.document.shown;
        Tool bigger = sphere;
        bigger.setRadius(4.0f);
        rig.replication->toolChanged(bigger);
        rig.replication->placeDevicePointer(SbMatrix::identity());
        if (row.pointer_from_device) {
            EXPECT_EQ(rig.document.shown, shown_before + 1);
            EXPECT_FALSE(rig.document.shown_at);
            EXPECT_EQ(rig.document.placed, 1);
        } else {
            EXPECT_EQ(rig.document.shown, shown_before);
            EXPECT_EQ(rig.document.placed, 0);
            // The next version shows it, at the contact point passed.
            passAndFrame(rig, at, bigger, [] {});
            EXPECT_GT(rig.document.shown, shown_before);
            EXPECT_TRUE(rig.document.shown_at);
        }
        EXPECT_EQ(rig.document.shown_radius, 4.0f);

        rig.replication->stop();
        EXPECT_TRUE(rig.document.cells == want);
        EXPECT_EQ(rig.document.restores, 0);
    }
}

// The cluster passes one version a frame however many passes carve in it,
// and its last version holds every carve, even those of the last frame.
TEST(Replication, TheClusterPassesOnceAFrameAndEverythingAtTheEnd)
{
    Rig rig;
    Tool tool;
    make(rig, Kind::Cluster, tool);
    const float at[3] = {0.0f, 0.0f, 0.0f};
    rig.display.frame = 1;
    for (int i = 0; i < 5; ++i) {
        rig.replication->carve({CarveCell{std::uint8_t(i), 0, 0, 0, ToolShape::Sphere}});
        rig.replication->publish(at, tool);
    }
    EXPECT_EQ(rig.display.passes, 1);
    rig.replication->carve({CarveCell{31, 31, 31, 0, ToolShape::Sphere}});
    rig.replication->publish(at, tool);
    EXPECT_EQ(rig.display.passes, 1); // same frame: waits
    rig.replication->stop();
    EXPECT_EQ(rig.display.passes, 2);
    EXPECT_EQ(rig.document.cells.count(), 6);
    EXPECT_TRUE(rig.document.cells.removed[31][31][31]);
}

// A carve another site made enters the block through the same call as this
// copy's; a copy that only watches carves nothing with its stylus but still
// shows the others' carves.
TEST(Replication, TheSitesCarveWhatOtherSitesSend)
{
    for (const bool watch_only : {false, true}) {
        SCOPED_TRACE(watch_only ? "watching" : "sharing");
        Rig rig;
        SiteShare::Options options = quietOptions([](const void *, int) {});
        options.send_enabled = !watch_only;
        SiteReplication *sites =
            new SiteReplication(std::unique_ptr<Replication>(new LoneReplication(rig.document)),
                                rig.root, rig.offset, options);
        rig.replication.reset(sites);
        SiteShare peer(quietOptions([sites](const void *data, int size) {
            sites->share()->received(ZOZONETID{0x0100007fu, 2}, data, std::size_t(size));
        }));
        peer.start();
        const CarveCell theirs{5, 6, 7, 2, ToolShape::Sphere};
        peer.carvedHere(theirs);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!sites->share()->hasIncoming() && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        ASSERT_TRUE(sites->share()->hasIncoming());
        rig.replication->receive();
        RemovedCells want;
        want.carve(theirs);
        EXPECT_TRUE(rig.document.cells == want);

        Tool tool;
        const float at[3] = {-16.0f, -16.0f, -16.0f};
        rig.replication->stylusCarve(at, tool);
        if (!watch_only)
            want.carve(tool.carveAt(at));
        EXPECT_TRUE(rig.document.cells == want);
        peer.stop();
        rig.replication->stop();
    }
}

// A cluster's master that also shares its block with other sites holds its
// removed cells once: SiteShare and the cluster object read and write the
// same record. A carve from another site (recorded by the network thread,
// before the application thread carves it) and one made here each reach the
// cluster's next version, once, whichever comes first, even when both
// remove the same cells; this copy's carve alone is told to the others.
TEST(Replication, OneRecordOfCellsFeedsTheClusterAndTheSites)
{
    enum class Event {
        Theirs,       // arrives between two passes
        TheirsInPass, // arrives after the pass took the incoming carves
        Mine,
    };
    struct Case {
        const char *name;
        std::vector<Event> events;
        bool same_cells;
        std::vector<int> new_versions; // after each event's pass
        int mine_told;                 // carves of this copy sent to the others
    };
    const Case cases[] = {
        {"theirs, then mine", {Event::Theirs, Event::Mine}, false, {1, 1}, 1},
        {"mine, then theirs", {Event::Mine, Event::Theirs}, false, {1, 1}, 1},
        {"theirs within a pass, then mine", {Event::TheirsInPass, Event::Mine}, false, {1, 1}, 1},
        {"the same cells, theirs first", {Event::Theirs, Event::Mine}, true, {1, 0}, 0},
        {"the same cells, mine first", {Event::Mine, Event::Theirs}, true, {1, 0}, 1},
    };
    const ZOZONETID peer{0x0100007fu, 2};
    for (const Case &k : cases) {
        SCOPED_TRACE(k.name);
        Rig rig;
        Tool tool;
        const float at[3] = {0.0f, 0.0f, 0.0f}; // the pointer as passed: no change
        const auto cells = std::make_shared<BlockCells>();
        std::mutex sent_lock;
        std::vector<std::vector<std::uint8_t>> sent; // the sender thread's
        SiteReplication *sites =
            new SiteReplication(std::unique_ptr<Replication>(new ClusterReplication(
                                    rig.document, true, tool, rig.display.channel(), cells)),
                                rig.root, rig.offset, quietOptions([&](const void *data, int size) {
                                    const auto *b = static_cast<const std::uint8_t *>(data);
                                    std::lock_guard<std::mutex> hold(sent_lock);
                                    sent.emplace_back(b, b + size);
                                }),
                                cells);
        rig.replication.reset(sites);

        const CarveCell mine{2, 3, 4, 1, ToolShape::Sphere};
        const CarveCell theirs = k.same_cells ? mine : CarveCell{20, 21, 22, 2, ToolShape::Sphere};
        // As the network thread hands it over.
        auto arrive = [&] {
            for (const auto &m : blockmsg::carves({theirs}, 1200))
                std::thread([&] { sites->share()->received(peer, m.data(), m.size()); }).join();
        };
        RemovedCells want;
        int passes = 0;
        for (std::size_t i = 0; i < k.events.size(); ++i) {
            SCOPED_TRACE(i);
            const Event e = k.events[i];
            if (e == Event::Theirs)
                arrive();
            rig.replication->receive();
            if (e == Event::TheirsInPass)
                arrive();
            if (e == Event::Mine)
                rig.replication->carve({mine});
            want.carve(e == Event::Mine ? mine : theirs);
            rig.replication->publish(at, tool);
            ++rig.display.frame;
            rig.replication->frame();
            passes += k.new_versions[i];
            EXPECT_EQ(rig.display.passes, passes);
            EXPECT_TRUE(rig.document.cells == want);
            // The next pass finds nothing new, even the carve taken late.
            passAndFrame(rig, at, tool, [] {});
            EXPECT_EQ(rig.display.passes, passes);
            EXPECT_TRUE(rig.document.cells == want);
        }
        EXPECT_EQ(cells->removedCount(), want.count());
        EXPECT_EQ(sites->share()->removedCells(), want.count());
        rig.replication->stop();
        EXPECT_EQ(rig.display.passes, passes + 1); // the last version
        EXPECT_TRUE(rig.document.cells == want);

        int told = 0;
        std::lock_guard<std::mutex> hold(sent_lock);
        for (const auto &m : sent) {
            blockmsg::Message read;
            std::string why;
            ASSERT_TRUE(blockmsg::read(m.data(), m.size(), &read, &why)) << why;
            if (read.type != blockmsg::kCarves)
                continue;
            for (const CarveCell &c : read.carves) {
                EXPECT_TRUE(c == Tool::canonical(mine)) << "told the others a carve not made here";
                ++told;
            }
        }
        EXPECT_EQ(told, k.mine_told);
    }
}

} // namespace
