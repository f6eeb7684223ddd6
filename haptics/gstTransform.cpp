/*
 * Holds a node's placement, parent link and callbacks under the scene-graph lock. The scene a node
 * belongs to is found by walking up to its topmost ancestor. Each placement change marks the node
 * for its graphics callback and tells that scene, so the moved subtree is republished.
 */
#include "haptics/gstTransform.h"

#include "haptics/gstScene.h"
#include "haptics/gstSeparator.h"
#include "haptics/internal/SceneGraphLock.h"

using voxhaptics::SceneGraphGuard;
using voxhaptics::sceneGraphMutex;

gstTransform::gstTransform() = default;

gstTransform::~gstTransform()
{
    SceneGraphGuard lock(sceneGraphMutex());
    detachFromParentLocked();
    // Drops the scene's pointer to this node before the node is freed.
    if (graphics_queued_in_)
        graphics_queued_in_->forgetNode(this);
    if (root_of_scene_)
        root_of_scene_->rootDestroyed();
}

void gstTransform::detachFromParentLocked()
{
    if (parent_)
        parent_->removeChild(this);
}

void gstTransform::setEventCallback(gstTransformCallback fn, void *user)
{
    SceneGraphGuard lock(sceneGraphMutex());
    event_fn_ = fn;
    event_user_ = user;
}

void gstTransform::setGraphicsCallback(gstTransformCallback fn, void *user)
{
    SceneGraphGuard lock(sceneGraphMutex());
    graphics_fn_ = fn;
    graphics_user_ = user;
}

void gstTransform::setTransformMatrix(const gstTransformMatrix &parent_from_local)
{
    SceneGraphGuard lock(sceneGraphMutex());
    parent_from_local_ = parent_from_local;
    graphics_pending_ = true;
    if (gstScene *scene = sceneLocked())
        scene->subtreeMoved(this);
}

void gstTransform::setTranslate(const gstPoint &offset_mm)
{
    SceneGraphGuard lock(sceneGraphMutex());
    // Starts from the current matrix so only row 3 changes. Example: scale 2 with translation
    // (1,2,3), given (5,0,0), keeps scale 2 and gets translation (5,0,0).
    gstTransformMatrix m = parent_from_local_;
    m.set(3, 0, offset_mm.x);
    m.set(3, 1, offset_mm.y);
    m.set(3, 2, offset_mm.z);
    setTransformMatrix(m);
}

gstTransformMatrix gstTransform::getTransformMatrix() const
{
    SceneGraphGuard lock(sceneGraphMutex());
    return parent_from_local_;
}

gstTransformMatrix gstTransform::getCumulativeTransformMatrix() const
{
    SceneGraphGuard lock(sceneGraphMutex());
    gstTransformMatrix m = parent_from_local_;
    // Row vectors compose outward as local * parent * grandparent, up to and including the root's
    // own placement. Example: a child translated (1,0,0) under a parent translated (0,2,0) ends up
    // at (1,2,0).
    for (const gstTransform *p = parent_; p; p = p->parent_)
        m = m * p->parent_from_local_;
    return m;
}

gstSeparator *gstTransform::getParent() const
{
    SceneGraphGuard lock(sceneGraphMutex());
    return parent_;
}

gstScene *gstTransform::getScene() const
{
    SceneGraphGuard lock(sceneGraphMutex());
    return sceneLocked();
}

gstScene *gstTransform::sceneLocked() const
{
    const gstTransform *n = this;
    // A subtree whose top node is not a scene root yields null.
    while (n->parent_)
        n = n->parent_;
    return n->root_of_scene_;
}
