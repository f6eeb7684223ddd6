#pragma once
#include <cstdint>
#include <vector>

#include "haptics/gstTransform.h"

namespace voxhaptics {
struct Affine3;
struct CollisionPrimitive;
} // namespace voxhaptics

// A node the stylus can touch. Its event callback receives TOUCHED when the
// proxy comes to rest on it and UNTOUCHED when it leaves, in the order the
// servo loop saw them.
class gstShape : public gstTransform {
  public:
    static constexpr int TOUCHED = 1;
    static constexpr int UNTOUCHED = 2;

    gstShape();
    ~gstShape() override;

    // Shapes are touchable when made.
    virtual void setTouchableByPHANToM(int touchable);
    int getTouchableByPHANToM() const;
    // Non-zero while the stylus touches the shape, as of the events delivered
    // by the last updateEvents (already updated when its callback runs).
    int getTouched() const;

    std::uint32_t getShapeId() const { return shape_id_; }
    // Live shape with that id, or null; scene-graph lock held by the caller.
    static gstShape *findLocked(std::uint32_t shape_id);

  protected:
    friend class gstScene;
    // Appends the world-space pieces of this shape (empty when it has none).
    virtual void appendPrimitives(const voxhaptics::Affine3 &world_from_local,
                                  std::vector<voxhaptics::CollisionPrimitive> &out) const = 0;
    // Call after a change of geometry, with the scene-graph lock held.
    void geometryChangedLocked();

  private:
    const std::uint32_t shape_id_;
    // Guarded by the scene-graph lock.
    bool touchable_ = true;
    int touched_ = 0;
    bool publish_queued_ = false;
    gstScene *published_in_ = nullptr;
    std::vector<const voxhaptics::CollisionPrimitive *> published_;
};
