/*
 * Keeps the collision world that the servo loop reads in step with the scene graph, and hands
 * servo-side events and node placements back to callback code. Graph edits queue the affected
 * shapes. Unless an edit batch is open, flush then replaces each queued shape's primitives and the
 * device transform in the publisher and commits them together. prepareTick finds the first device
 * under the root and builds a ServoTick that joins the publisher, the event ring and that device's
 * state. The loop thread or runServoTicks drives that tick, while updateEvents and updateGraphics
 * deliver results to callbacks under the scene-graph lock.
 */
#include "haptics/gstScene.h"

#include <algorithm>
#include <iostream>
#include <vector>

#include "haptics/gstPHANToM.h"
#include "haptics/gstPHANToM_SCP.h"
#include "haptics/gstSeparator.h"
#include "haptics/gstShape.h"
#include "haptics/internal/ContactEventRing.h"
#include "haptics/internal/PhantomBackend.h"
#include "haptics/internal/SceneGraphLock.h"
#include "haptics/internal/ServoLoop.h"
#include "haptics/internal/ServoTick.h"
#include "haptics/internal/SnapshotPublisher.h"

using namespace voxhaptics;

struct gstScene::Impl {
    // All guarded by the scene-graph lock unless said otherwise.
    gstSeparator *root = nullptr;
    SnapshotPublisher publisher; // writer side under the lock; reader side: ticks
    ContactEventRing events;     // producer: ticks; consumer: updateEvents under the lock
    std::vector<gstShape *> dirty_shapes;
    std::vector<gstTransform *> graphics_pending;
    // updateGraphics runs its callbacks from this list. Deleted nodes are nulled instead of
    // erased, so the loop's indices stay valid when a callback deletes a node.
    std::vector<gstTransform *> graphics_dispatching; // entries nulled when a node dies
    int batch_depth = 0;
    Affine3 published_world_from_device;
    gstPHANToM *device = nullptr; // the device ticks run on
    std::unique_ptr<ServoTick> tick;
    ServoLoop loop;
    bool print_stats = false;
    bool scp_dispatched = false;
    Vec3 scp_dispatched_mm;

    void queueShape(gstShape *s);
    void listForGraphics(gstScene *scene, gstTransform *n)
    {
        // A node is listed only if its placement changed, and only once. graphics_queued_in_
        // records this scene until updateGraphics, forgetNode or the scene's destructor clears it.
        if (!n->graphics_pending_ || n->graphics_listed_)
            return;
        n->graphics_listed_ = true;
        n->graphics_queued_in_ = scene;
        graphics_pending.push_back(n);
    }
    void flush(gstScene *scene);
    template <class F> static void forEachNode(gstTransform *node, F &&visit);
    gstPHANToM *findDevice(gstTransform *node) const;
    bool prepareTick(gstScene *scene, const char *caller);
};

template <class F> void gstScene::Impl::forEachNode(gstTransform *node, F &&visit)
{
    // The walk is pre-order and depth-first: a node comes before its children. findDevice's first
    // match is therefore the first device in this order.
    visit(node);
    const int n = node->childCount();
    for (int i = 0; i < n; ++i)
        forEachNode(node->childAt(i), visit);
}

void gstScene::Impl::queueShape(gstShape *s)
{
    // publish_queued_ keeps a shape in dirty_shapes at most once, however many edits reach it
    // inside a batch.
    if (s->publish_queued_)
        return;
    s->publish_queued_ = true;
    dirty_shapes.push_back(s);
}

namespace {
bool sameAffine(const Affine3 &a, const Affine3 &b)
{
    // All twelve entries are compared exactly. Any difference, however small, republishes the
    // device transform.
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c)
            if (a.linear[r][c] != b.linear[r][c])
                return false;
    return a.offset.x == b.offset.x && a.offset.y == b.offset.y && a.offset.z == b.offset.z;
}
} // namespace

void gstScene::Impl::flush(gstScene *scene)
{
    // Inside an edit batch nothing is staged. Queued shapes wait for the outermost endEditBatch.
    if (batch_depth > 0)
        return;
    std::vector<CollisionPrimitive> pieces;
    for (gstShape *s : dirty_shapes) {
        s->publish_queued_ = false;
        // Old primitives are always staged for removal first. A shape that has left this scene or
        // stopped being touchable therefore drops out of collision.
        for (const CollisionPrimitive *p : s->published_)
            publisher.stageRemoval(p);
        s->published_.clear();
        s->published_in_ = nullptr;
        if (s->sceneLocked() != scene || !s->touchable_)
            continue;
        pieces.clear();
        // Primitives are built in world space from the cumulative transform. Moving any ancestor
        // therefore needs its whole subtree requeued, as subtreeMoved does.
        s->appendPrimitives(Affine3::fromRowVectorMatrix(s->getCumulativeTransformMatrix()),
                            pieces);
        s->published_.reserve(pieces.size());
        for (const CollisionPrimitive &p : pieces)
            s->published_.push_back(publisher.stageInsertion(p));
        s->published_in_ = scene;
    }
    dirty_shapes.clear();
    if (device && device->sceneLocked() == scene) {
        const Affine3 w = Affine3::fromRowVectorMatrix(device->getCumulativeTransformMatrix());
        if (!sameAffine(w, published_world_from_device)) {
            published_world_from_device = w;
            publisher.setWorldFromDevice(w);
        }
    }
    // Commit happens once, after everything is staged, so the removals, insertions and device
    // transform go out as one change.
    publisher.commit();
}

gstPHANToM *gstScene::Impl::findDevice(gstTransform *node) const
{
    gstPHANToM *found = nullptr;
    if (node)
        forEachNode(node, [&](gstTransform *n) {
            // Only the first device found is kept; the walk still visits the rest of the tree.
            if (!found)
                found = dynamic_cast<gstPHANToM *>(n);
        });
    return found;
}

bool gstScene::Impl::prepareTick(gstScene *scene, const char *caller)
{
    // While the cached device is still in this scene, the whole-graph search is skipped.
    if (device && tick && device->sceneLocked() == scene)
        return true; // searching the graph costs as much as the scene is big
    gstPHANToM *found = findDevice(root);
    if (!found) {
        std::cerr << "ERROR: (gstScene::" << caller << ") no gstPHANToM under the scene root"
                  << std::endl;
        return false;
    }
    // When a different device takes over, the old one loses its servo_scene_ link. Its destructor
    // then no longer stops or touches this scene.
    if (found != device || !tick) {
        if (device)
            device->servo_scene_ = nullptr;
        device = found;
        device->servo_scene_ = scene;
        gstPHANToM::Backend &b = device->backend();
        tick = std::make_unique<ServoTick>(publisher, events, *b.device, b.state, b.config);
        // Once printing is on, whether by configuration or by setPrintServoStatsAtStop, switching
        // devices does not turn it off.
        print_stats = print_stats || b.config.print_stats_at_stop;
        flush(scene); // publish where the device sits
    }
    return true;
}

gstScene::gstScene() : impl_(new Impl()) {}

gstScene::~gstScene()
{
    // The loop is stopped before the lock is taken, because stopServoLoop runs unlocked and may
    // take the lock itself to gather statistics.
    stopServoLoop();
    SceneGraphGuard lock(sceneGraphMutex());
    // Nodes outlive the scene: take back everything that points into it.
    if (impl_->root)
        Impl::forEachNode(impl_->root, [&](gstTransform *n) {
            if (auto *s = dynamic_cast<gstShape *>(n)) {
                s->published_.clear();
                s->published_in_ = nullptr;
                s->publish_queued_ = false;
            }
        });
    // Shapes queued in an open batch can lie outside the root. Clearing their flag lets another
    // scene queue them later.
    for (gstShape *s : impl_->dirty_shapes)
        s->publish_queued_ = false;
    for (gstTransform *n : impl_->graphics_pending) {
        n->graphics_queued_in_ = nullptr;
        n->graphics_listed_ = false;
    }
    if (impl_->root)
        impl_->root->root_of_scene_ = nullptr;
    if (impl_->device)
        impl_->device->servo_scene_ = nullptr;
    // Shapes detached earlier but not yet republished also point here.
    // They were unpublished by the flush that followed their removal, so
    // only the ones still attached needed clearing above.
}

void gstScene::setRoot(gstSeparator *root)
{
    SceneGraphGuard lock(sceneGraphMutex());
    if (impl_->root == root)
        return;
    // A root with a parent is refused, and the graph is left as it was.
    if (root && root->parent_) {
        std::cerr << "ERROR: (gstScene::setRoot) the root must not have a parent" << std::endl;
        return;
    }
    if (impl_->root) {
        gstSeparator *old = impl_->root;
        // Both links are cut before subtreeDetached flushes. flush then treats the old root's
        // shapes as outside this scene and stages only their removal.
        impl_->root = nullptr;
        old->root_of_scene_ = nullptr;
        subtreeDetached(old);
    }
    impl_->root = root;
    if (root) {
        // The link is set before subtreeAttached flushes, so flush sees the new shapes as part of
        // this scene and publishes them.
        root->root_of_scene_ = this;
        subtreeAttached(root);
    }
}

gstSeparator *gstScene::getRoot() const
{
    SceneGraphGuard lock(sceneGraphMutex());
    return impl_->root;
}

void gstScene::subtreeAttached(gstTransform *node)
{
    Impl::forEachNode(node, [&](gstTransform *n) {
        if (auto *s = dynamic_cast<gstShape *>(n))
            impl_->queueShape(s);
        impl_->listForGraphics(this, n);
    });
    impl_->flush(this);
}

void gstScene::subtreeDetached(gstTransform *node)
{
    // Only shapes published in this scene are queued; the others have nothing here to remove.
    Impl::forEachNode(node, [&](gstTransform *n) {
        if (auto *s = dynamic_cast<gstShape *>(n))
            if (s->published_in_ == this)
                impl_->queueShape(s);
    });
    impl_->flush(this);
}

void gstScene::subtreeMoved(gstTransform *node)
{
    // Only the moved node is listed for graphics, since only its parent_from_local_ is handed to
    // callbacks. Every shape below it is requeued because its world-space primitives change.
    impl_->listForGraphics(this, node);
    Impl::forEachNode(node, [&](gstTransform *n) {
        if (auto *s = dynamic_cast<gstShape *>(n))
            impl_->queueShape(s);
    });
    impl_->flush(this);
}

void gstScene::shapeChanged(gstShape *shape)
{
    impl_->queueShape(shape);
    impl_->flush(this);
}

void gstScene::shapeDestroyed(gstShape *shape)
{
    // Dropping the shape from dirty_shapes keeps a later flush from reading a destroyed shape.
    auto &dirty = impl_->dirty_shapes;
    dirty.erase(std::remove(dirty.begin(), dirty.end(), shape), dirty.end());
    shape->publish_queued_ = false;
    for (const CollisionPrimitive *p : shape->published_)
        impl_->publisher.stageRemoval(p);
    shape->published_.clear();
    shape->published_in_ = nullptr;
    // Even inside an edit batch: the pieces must not outlive their shape's id.
    impl_->publisher.commit();
}

void gstScene::forgetNode(gstTransform *node)
{
    auto &pending = impl_->graphics_pending;
    pending.erase(std::remove(pending.begin(), pending.end(), node), pending.end());
    // Nulling instead of erasing keeps updateGraphics' index loop aligned while a callback deletes
    // nodes.
    std::replace(impl_->graphics_dispatching.begin(), impl_->graphics_dispatching.end(), node,
                 static_cast<gstTransform *>(nullptr));
    node->graphics_listed_ = false;
    node->graphics_queued_in_ = nullptr;
}

void gstScene::deviceDestroyed(gstPHANToM *device)
{
    // Nothing happens unless this is the device the tick runs on. The tick holds references to
    // that device's back end, state and configuration.
    if (impl_->device == device) {
        impl_->device = nullptr;
        impl_->tick.reset();
    }
}

void gstScene::rootDestroyed() { impl_->root = nullptr; }

void gstScene::beginEditBatch()
{
    SceneGraphGuard lock(sceneGraphMutex());
    ++impl_->batch_depth;
}

void gstScene::endEditBatch()
{
    SceneGraphGuard lock(sceneGraphMutex());
    // Unbalanced end calls are ignored, and only closing the outermost batch flushes. For example,
    // begin, begin, end, end flushes once, at the second end.
    if (impl_->batch_depth > 0 && --impl_->batch_depth == 0)
        impl_->flush(this);
}

void gstScene::startServoLoop()
{
    SceneGraphGuard lock(sceneGraphMutex());
    if (impl_->loop.running())
        return;
    if (!impl_->prepareTick(this, "startServoLoop"))
        return;
    const DeviceConfig &c = impl_->device->backend().config;
    // The configured microseconds become nanoseconds: a 1000 µs period becomes 1,000,000 ns.
    impl_->loop.start(*impl_->tick, std::int64_t(c.period_us) * 1000, c.realtime_priority,
                      std::int64_t(c.wake_early_us) * 1000);
}

void gstScene::stopServoLoop()
{
    // Not under the lock: the servo thread never takes it, but joining while
    // holding it would stall every other thread for up to a period.
    if (!impl_->loop.running())
        return;
    impl_->loop.stop();
    if (impl_->print_stats)
        printServoLoopStats(std::cout, getServoLoopStats());
}

bool gstScene::servoLoopRunning() const { return impl_->loop.running(); }

void gstScene::runServoTicks(int tick_count)
{
    SceneGraphGuard lock(sceneGraphMutex());
    // Ticks run here in the calling thread, under the lock. They are refused while the loop thread
    // is ticking, so that only one of the two drives the tick.
    if (impl_->loop.running()) {
        std::cerr << "ERROR: (gstScene::runServoTicks) the servo loop is running" << std::endl;
        return;
    }
    if (!impl_->prepareTick(this, "runServoTicks"))
        return;
    for (int i = 0; i < tick_count; ++i)
        impl_->tick->run(0);
}

ServoLoopStats gstScene::getServoLoopStats() const
{
    // Loop timing is read without the lock. The tick's gate counters are read under it, since
    // prepareTick or deviceDestroyed can replace the tick.
    ServoLoopStats s = impl_->loop.timing().summary();
    s.realtime_priority = impl_->loop.realtime();
    s.dropped_events = impl_->events.dropped();
    SceneGraphGuard lock(sceneGraphMutex());
    if (impl_->tick) {
        s.late_ticks = impl_->tick->gate().lateTicks();
        s.silent_ticks = impl_->tick->gate().silentTicks();
    }
    return s;
}

std::uint64_t gstScene::getCollisionGeneration() const
{
    SceneGraphGuard lock(sceneGraphMutex());
    return impl_->publisher.current().generation;
}

void gstScene::setPrintServoStatsAtStop(bool print)
{
    SceneGraphGuard lock(sceneGraphMutex());
    impl_->print_stats = print;
}

void gstScene::updateEvents()
{
    SceneGraphGuard lock(sceneGraphMutex());
    ContactEvent e;
    while (impl_->events.pop(e)) {
        // Events for shapes deleted since the tick are dropped. touched_ is updated even when no
        // callback is set, and only TOUCHED sets it to 1.
        gstShape *shape = gstShape::findLocked(e.shape_id);
        if (!shape)
            continue; // deleted since the servo loop saw it
        shape->touched_ = e.event_id == gstShape::TOUCHED ? 1 : 0;
        if (shape->event_fn_) {
            gstEvent data{e.event_id, shape};
            shape->event_fn_(shape, &data, shape->event_user_);
        }
    }
}

void gstScene::updateGraphics()
{
    SceneGraphGuard lock(sceneGraphMutex());
    // The contact point node follows the proxy.
    gstPHANToM *device = impl_->device ? impl_->device : impl_->findDevice(impl_->root);
    gstPHANToM_SCP *scp = device ? device->scp_ : nullptr;
    if (scp) {
        const StylusState s = device->backend().state.load();
        const Vec3 p = s.proxy_world_mm;
        // The callback runs on the first call and afterwards only when the proxy has moved, with
        // coordinates compared exactly.
        if (!impl_->scp_dispatched || p.x != impl_->scp_dispatched_mm.x ||
            p.y != impl_->scp_dispatched_mm.y || p.z != impl_->scp_dispatched_mm.z) {
            impl_->scp_dispatched = true;
            impl_->scp_dispatched_mm = p;
            // Placement relative to the SCP node's parent, so it lands on the
            // proxy wherever the node hangs.
            Affine3 parent_from_world;
            Vec3 local = p;
            // If the node has no parent, or its parent's transform cannot be inverted, the world
            // point is used as the local placement.
            if (scp->parent_ &&
                Affine3::fromRowVectorMatrix(scp->parent_->getCumulativeTransformMatrix())
                    .inverse(parent_from_world))
                local = parent_from_world.apply(p);
            scp->parent_from_local_ = gstTransformMatrix::translation({local.x, local.y, local.z});
            if (scp->graphics_fn_) {
                gstGraphicsData data{scp->parent_from_local_};
                scp->graphics_fn_(scp, &data, scp->graphics_user_);
            }
        }
    }
    // Nodes whose placement changed since the last call. Callbacks may change
    // placements again (those wait for the next call) or delete nodes (their
    // entries are nulled by forgetNode).
    auto &due = impl_->graphics_dispatching;
    // Swapping starts a fresh pending list. Nodes that callbacks move again land in it and wait
    // for the next call.
    due.swap(impl_->graphics_pending);
    for (gstTransform *n : due) {
        // Flags are cleared before any callback runs, so a callback's own change relists the node
        // instead of being lost.
        n->graphics_listed_ = false;
        n->graphics_pending_ = false;
    }
    for (std::size_t i = 0; i < due.size(); ++i) {
        gstTransform *n = due[i];
        if (!n || !n->graphics_fn_)
            continue;
        gstGraphicsData data{n->parent_from_local_};
        n->graphics_fn_(n, &data, n->graphics_user_);
    }
    // Nodes relisted by a callback keep their link to this scene; all the others drop it.
    for (gstTransform *n : due)
        if (n && !n->graphics_listed_)
            n->graphics_queued_in_ = nullptr;
    due.clear();
}
