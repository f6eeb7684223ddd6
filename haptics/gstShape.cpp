/*
 * Gives each shape a process-wide id from an atomic counter starting at 1, plus a registry from id
 * to live shape guarded by the scene-graph lock, so findLocked turns an id coming back from the
 * servo side into a shape only while that shape still exists. Touchability and geometry changes
 * are forwarded to the scene the shape hangs under.
 */
#include "haptics/gstShape.h"

#include <atomic>
#include <unordered_map>

#include "haptics/gstScene.h"
#include "haptics/gstSeparator.h"
#include "haptics/internal/SceneGraphLock.h"

using voxhaptics::SceneGraphGuard;
using voxhaptics::sceneGraphMutex;

namespace {
std::atomic<std::uint32_t> next_shape_id{1};

// Shape ids travel through the servo thread instead of pointers, so an event
// for a shape deleted meanwhile finds nothing rather than freed memory.
std::unordered_map<std::uint32_t, gstShape *> &liveShapes()
{
    static std::unordered_map<std::uint32_t, gstShape *> shapes; // scene-graph lock
    return shapes;
}
} // namespace

gstShape::gstShape() : shape_id_(next_shape_id.fetch_add(1))
{
    SceneGraphGuard lock(sceneGraphMutex());
    liveShapes()[shape_id_] = this;
}

gstShape::~gstShape()
{
    SceneGraphGuard lock(sceneGraphMutex());
    detachFromParentLocked();
    if (published_in_ || publish_queued_) {
        gstScene *scene = published_in_;
        if (scene)
            scene->shapeDestroyed(this);
    }
    // Erased last, so once the destructor ends findLocked returns null for this id.
    liveShapes().erase(shape_id_);
}

gstShape *gstShape::findLocked(std::uint32_t shape_id)
{
    auto it = liveShapes().find(shape_id);
    return it == liveShapes().end() ? nullptr : it->second;
}

void gstShape::setTouchableByPHANToM(int touchable)
{
    SceneGraphGuard lock(sceneGraphMutex());
    // Any non-zero value counts as touchable; setting the value it already has returns without
    // republishing.
    if (touchable_ == (touchable != 0))
        return;
    touchable_ = touchable != 0;
    geometryChangedLocked();
}

int gstShape::getTouchableByPHANToM() const
{
    SceneGraphGuard lock(sceneGraphMutex());
    return touchable_ ? 1 : 0;
}

int gstShape::getTouched() const
{
    SceneGraphGuard lock(sceneGraphMutex());
    return touched_;
}

void gstShape::geometryChangedLocked()
{
    // A shape not under a scene root notifies nobody.
    if (gstScene *scene = sceneLocked())
        scene->shapeChanged(this);
}
