/*
 * Checks that the scene holds back contact events and graphics callbacks until the main thread
 * calls updateEvents or updateGraphics. Events must arrive in the order contact changed, with
 * touched and untouched alternating for each shape, and none for a deleted shape. Graphics
 * callbacks must carry the node's current transform, come only for nodes that changed and skip a
 * deleted node. A last check reads the default device's workspace box.
 */
#include <cstring>
#include <vector>

#include <gtest/gtest.h>

#include "HapticSceneFixture.h"

namespace {

// One callback as seen: the node, its event id and what getTouched() returned while the callback
// ran.
struct Seen {
    gstTransform *node;
    int event_id;
    int touched_during_callback;
};

void recordEvent(gstTransform *node, void *data, void *user)
{
    int id;
    // Copying the id out of the raw bytes avoids casting the opaque data to a struct type.
    std::memcpy(&id, data, sizeof id); // the data begins with the event id
    static_cast<std::vector<Seen> *>(user)->push_back(
        {node, id, static_cast<gstShape *>(node)->getTouched()});
}

TEST(ContactEvents, TouchedThenUntouchedForOneShapeArriveOnlyInUpdateEvents)
{
    HapticSceneFixture f("events one shape");
    gstCube *cube = f.addCube({0, 0, 0}, 10);
    std::vector<Seen> seen;
    cube->setEventCallback(recordEvent, &seen);

    f.stylus.setPosition({0, 8, 0});
    // One servo tick with the tip in the air gives the proxy a start outside the cube, so the move
    // down then makes contact.
    f.scene.runServoTicks(1);
    f.moveTip({0, 8, 0}, {0, 4, 0}, 20, 5);
    // The servo ticks have already queued the TOUCHED event; it must not be delivered until
    // updateEvents.
    EXPECT_TRUE(seen.empty()) << "callbacks must wait for updateEvents";
    f.moveTip({0, 4, 0}, {0, 8, 0}, 20, 5);
    f.scene.updateEvents();

    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].node, cube);
    EXPECT_EQ(seen[0].event_id, gstShape::TOUCHED);
    // The shape's touched flag is already set when TOUCHED is delivered and already cleared when
    // UNTOUCHED is.
    EXPECT_EQ(seen[0].touched_during_callback, 1);
    EXPECT_EQ(seen[1].event_id, gstShape::UNTOUCHED);
    EXPECT_EQ(seen[1].touched_during_callback, 0);
    EXPECT_EQ(cube->getTouched(), 0);
}

TEST(ContactEvents, SeveralShapesReportInTheOrderContactChanged)
{
    HapticSceneFixture f("events several shapes");
    gstCube *left = f.addCube({-5, 0, 0}, 10);
    gstCube *right = f.addCube({5, 0, 0}, 10);
    std::vector<Seen> seen;
    left->setEventCallback(recordEvent, &seen);
    right->setEventCallback(recordEvent, &seen);

    f.stylus.setPosition({-5, 8, 0.3});
    f.scene.runServoTicks(1);
    f.moveTip({-5, 8, 0.3}, {-5, 4, 0.3}, 20, 5);
    f.moveTip({-5, 4, 0.3}, {5, 4, 0.3}, 200, 5); // slide onto the right cube
    f.moveTip({5, 4, 0.3}, {5, 8, 0.3}, 20, 5);
    f.scene.updateEvents();

    // Left touched, (maybe both at the seam), left untouched before right's
    // release; the right one is released last.
    ASSERT_GE(seen.size(), 4u);
    EXPECT_EQ(seen.front().node, left);
    EXPECT_EQ(seen.front().event_id, gstShape::TOUCHED);
    EXPECT_EQ(seen.back().node, right);
    EXPECT_EQ(seen.back().event_id, gstShape::UNTOUCHED);
    // For each cube a running count (+1 touched, −1 untouched) must stay at 0 or 1, so events
    // strictly alternate, and it must end at 0, released.
    for (gstCube *c : {left, right}) {
        int balance = 0;
        for (const Seen &s : seen)
            if (s.node == c) {
                balance += s.event_id == gstShape::TOUCHED ? 1 : -1;
                ASSERT_TRUE(balance == 0 || balance == 1) << "events out of order";
            }
        EXPECT_EQ(balance, 0);
    }
}

TEST(ContactEvents, EventsOfADeletedShapeAreDropped)
{
    HapticSceneFixture f("events deleted shape");
    gstCube *cube = f.addCube({0, 0, 0}, 10);
    std::vector<Seen> seen;
    cube->setEventCallback(recordEvent, &seen);
    f.stylus.setPosition({0, 8, 0});
    f.scene.runServoTicks(1);
    f.moveTip({0, 8, 0}, {0, 4, 0}, 20, 5);
    // The cube leaves the fixture's list before this test deletes it; its queued TOUCHED event
    // must then be discarded, not delivered to a freed node.
    f.cubes.clear();
    delete cube;
    f.scene.updateEvents();
    EXPECT_TRUE(seen.empty());
}

struct GraphicsSeen {
    gstTransform *node;
    gstTransformMatrix transform;
};

void recordGraphics(gstTransform *node, void *data, void *user)
{
    gstTransformMatrix m;
    // Copied out byte for byte, like the event id above.
    std::memcpy(&m, data, sizeof m); // the data begins with the node's transform
    static_cast<std::vector<GraphicsSeen> *>(user)->push_back({node, m});
}

TEST(GraphicsCallbacks, RunOnlyInsideUpdateGraphicsWithTheNodesTransform)
{
    HapticSceneFixture f("graphics");
    std::vector<GraphicsSeen> seen;
    gstSeparator sep;
    sep.setGraphicsCallback(recordGraphics, &seen);
    f.scp.setGraphicsCallback(recordGraphics, &seen);
    // A pure translation by (3, 4, 5) held in the last row; it is set before the node joins the
    // scene, and the first update must still report it.
    const gstTransformMatrix placed(1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 3, 4, 5, 1);
    sep.setTransformMatrix(placed); // before it is in the scene
    f.root.addChild(&sep);
    EXPECT_TRUE(seen.empty());

    f.stylus.setPosition({7, 8, 9});
    f.scene.runServoTicks(1);
    EXPECT_TRUE(seen.empty());
    f.scene.updateGraphics();

    // The stylus node is reported first, at the stylus position, then the separator.
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].node, &f.scp);
    EXPECT_EQ(seen[0].transform, gstTransformMatrix::translation({7, 8, 9}));
    EXPECT_EQ(seen[1].node, &sep);
    EXPECT_EQ(seen[1].transform, placed);

    seen.clear();
    // With nothing moved since the last update, no callback is due.
    f.scene.updateGraphics(); // nothing moved
    EXPECT_TRUE(seen.empty());
    // `sep` lives on the stack, so it leaves the scene graph before it is destroyed.
    f.root.removeChild(&sep);
}

TEST(GraphicsCallbacks, ANodeDeletedBeforeUpdateGraphicsIsNotCalled)
{
    HapticSceneFixture f("graphics deleted node");
    std::vector<GraphicsSeen> seen;
    auto *sep = new gstSeparator();
    sep->setGraphicsCallback(recordGraphics, &seen);
    f.root.addChild(sep);
    sep->setTranslate({1, 2, 3});
    delete sep;
    f.scene.updateGraphics();
    // Only the pointer values are compared, so a stale address is never dereferenced.
    for (const GraphicsSeen &s : seen)
        EXPECT_NE(s.node, static_cast<gstTransform *>(sep));
}

TEST(Workspace, DefaultDeviceReportsAPhantomDesktopSizedBox)
{
    HapticSceneFixture f("workspace");
    const gstWorkspace &w = f.phantom.getInfo()->maxWorkspace;
    // The six bounds match the built-in DeviceConfig workspace, starting at −80.
    EXPECT_EQ(w.xMin, -80);
    EXPECT_EQ(w.xMax, 80);
    EXPECT_EQ(w.yMin, -60);
    EXPECT_EQ(w.yMax, 60);
    EXPECT_EQ(w.zMin, -50);
    EXPECT_EQ(w.zMax, 50);
}

} // namespace
