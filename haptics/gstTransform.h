#pragma once
#include "haptics/gstCallbacks.h"
#include "haptics/gstPoint.h"
#include "haptics/gstTransformMatrix.h"

class gstScene;
class gstSeparator;

// Base of every haptic node: a placement relative to its parent plus the two
// callbacks. All members may be called from any thread; they take the
// scene-graph lock, which the servo thread never waits for.
class gstTransform {
  public:
    gstTransform();
    virtual ~gstTransform();
    gstTransform(const gstTransform &) = delete;
    gstTransform &operator=(const gstTransform &) = delete;

    void setEventCallback(gstTransformCallback fn, void *user);
    void setGraphicsCallback(gstTransformCallback fn, void *user);

    // Placement in the parent's frame (row-vector matrix, see gstTransformMatrix).
    virtual void setTransformMatrix(const gstTransformMatrix &parent_from_local);
    // Replaces the translation row only; rotation and scale stay.
    virtual void setTranslate(const gstPoint &offset_mm);
    gstTransformMatrix getTransformMatrix() const;
    // Placement in the scene's (root's) frame.
    gstTransformMatrix getCumulativeTransformMatrix() const;

    gstSeparator *getParent() const;
    // The scene whose root this node hangs under, or null.
    gstScene *getScene() const;

  protected:
    friend class gstScene;
    friend class gstSeparator;

    // Children for traversal; only separators have any.
    virtual int childCount() const { return 0; }
    virtual gstTransform *childAt(int) const { return nullptr; }
    gstScene *sceneLocked() const;
    void detachFromParentLocked();

    // All guarded by the scene-graph lock.
    gstSeparator *parent_ = nullptr;
    gstScene *root_of_scene_ = nullptr;      // set on the root by gstScene::setRoot
    gstScene *graphics_queued_in_ = nullptr; // a scene holds a pointer to this node
    bool graphics_pending_ = false;          // placement changed since its last callback
    bool graphics_listed_ = false;           // in the scene's pending list
    gstTransformMatrix parent_from_local_;
    gstTransformCallback event_fn_ = nullptr;
    void *event_user_ = nullptr;
    gstTransformCallback graphics_fn_ = nullptr;
    void *graphics_user_ = nullptr;
};
