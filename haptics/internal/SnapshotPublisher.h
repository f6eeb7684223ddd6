#pragma once
#include <atomic>
#include <cstdint>
#include <vector>

#include "haptics/internal/CollisionSnapshot.h"

namespace voxhaptics {

// Hands the servo thread an immutable CollisionSnapshot and lets writers
// change it piece by piece.
//
// Writer side (stage*, commit): one thread at a time, under the scene-graph
// lock. Staging only appends to a list kept from commit to commit; a commit
// sorts that list by bucket, so the buckets of one page and the pages of one
// directory come together, copies the snapshot's top table (2 KiB) and, once
// each, every directory, page and bucket touched, then swaps the current
// pointer atomically. Its cost follows the size of the change, not the scene.
// Reader side (acquire/release): the servo thread only. acquire() announces
// the snapshot it reads in `reader_hold_` (a single hazard pointer), so the
// writer frees a replaced piece only once no snapshot still in use refers to
// it. Neither side ever waits for the other.
class SnapshotPublisher {
  public:
    SnapshotPublisher();
    ~SnapshotPublisher();
    SnapshotPublisher(const SnapshotPublisher &) = delete;
    SnapshotPublisher &operator=(const SnapshotPublisher &) = delete;

    // Writer side. The primitives of one shape are handed in together; the
    // returned pointers identify them for a later removal.
    const CollisionPrimitive *stageInsertion(const CollisionPrimitive &primitive);
    void stageRemoval(const CollisionPrimitive *primitive);
    void setWorldFromDevice(const Affine3 &world_from_device);
    bool hasStagedChanges() const { return !staged_.empty() || device_moved_; }
    void commit();
    const CollisionSnapshot &current() const { return *current_.load(); }
    std::size_t retiredCount() const { return retired_.size(); }

    // Reader side (servo thread).
    const CollisionSnapshot *acquire();
    void release() { reader_hold_.store(nullptr); }

  private:
    struct StagedEdit {
        std::uint32_t bucket;
        bool removal; // else an insertion
        IndexEntry entry;
    };
    struct Retired {
        std::uint64_t generation; // first generation that no longer refers to it
        const void *object;
        void (*destroy)(const void *);
    };
    template <class F> static void forEachCell(const CollisionPrimitive &p, F &&visit);
    void retire(const void *object, void (*destroy)(const void *));
    const Bucket *rebuildBucket(const Bucket *old, const StagedEdit *first, const StagedEdit *last);
    void reclaim();

    std::atomic<const CollisionSnapshot *> current_;              // writer stores, servo loads
    std::atomic<const CollisionSnapshot *> reader_hold_{nullptr}; // servo stores, writer loads
    // Writer-only staging and retirement, guarded by the scene-graph lock.
    std::vector<StagedEdit> staged_;
    std::vector<const CollisionPrimitive *> staged_removed_primitives_;
    std::int64_t level_delta_[GridCell::kLevelCount] = {};
    // Box of the primitives staged for insertion, per level.
    Vec3 staged_min_mm_[GridCell::kLevelCount], staged_max_mm_[GridCell::kLevelCount];
    bool staged_box_[GridCell::kLevelCount] = {};
    Affine3 world_from_device_;
    Affine3 device_from_world_;
    bool device_placement_invertible_ = true;
    bool device_moved_ = false;
    std::vector<Retired> retired_;
};

} // namespace voxhaptics
