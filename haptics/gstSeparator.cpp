/*
 * Keeps each separator's ordered child list under the scene-graph lock and reports every attach
 * and detach to the scene the separator hangs under, so the servo side sees whole subtrees come
 * and go.
 */
#include "haptics/gstSeparator.h"

#include <algorithm>
#include <iostream>

#include "haptics/gstScene.h"
#include "haptics/internal/SceneGraphLock.h"

using voxhaptics::SceneGraphGuard;
using voxhaptics::sceneGraphMutex;

gstSeparator::gstSeparator() = default;

gstSeparator::~gstSeparator()
{
    SceneGraphGuard lock(sceneGraphMutex());
    // Leave the graph first so the whole subtree is withdrawn from the scene
    // in one change, then let the orphans go.
    detachFromParentLocked();
    // Inside the destructor this resolves to this class's removeChild; taking from the back avoids
    // shifting the remaining children.
    while (!children_.empty())
        removeChild(children_.back());
}

void gstSeparator::addChild(gstTransform *child)
{
    SceneGraphGuard lock(sceneGraphMutex());
    if (!child) {
        std::cerr << "ERROR: (gstSeparator::addChild) null child ignored" << std::endl;
        return;
    }
    // Walks up from this separator; meeting the child means it is this node or one of its
    // ancestors, and attaching it would close a loop. Example: under R > A > B, B->addChild(A)
    // meets A on the way up and is refused.
    for (const gstTransform *a = this; a; a = a->parent_)
        if (a == child) {
            std::cerr << "ERROR: (gstSeparator::addChild) a node cannot be its own descendant"
                      << std::endl;
            return;
        }
    // A child already under this separator is removed and appended again, so re-adding it moves it
    // to the end.
    if (child->parent_)
        child->parent_->removeChild(child);
    children_.push_back(child);
    child->parent_ = this;
    if (gstScene *scene = sceneLocked())
        scene->subtreeAttached(child);
}

void gstSeparator::removeChild(gstTransform *child)
{
    SceneGraphGuard lock(sceneGraphMutex());
    auto it = std::find(children_.begin(), children_.end(), child);
    if (it == children_.end())
        return;
    gstScene *scene = sceneLocked();
    children_.erase(it);
    child->parent_ = nullptr;
    if (scene)
        scene->subtreeDetached(child);
}

int gstSeparator::getNumChildren() const
{
    SceneGraphGuard lock(sceneGraphMutex());
    return int(children_.size());
}

gstTransform *gstSeparator::getChild(int index) const
{
    SceneGraphGuard lock(sceneGraphMutex());
    // Out-of-range indexes, negative ones included, give null.
    if (index < 0 || index >= int(children_.size()))
        return nullptr;
    return children_[std::size_t(index)];
}
