#include "haptics/internal/SnapshotPublisher.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <unordered_set>

namespace voxhaptics {

namespace {
// Pieces touching a cell border must be found from either side of it.
constexpr double kCellMargin_mm = 1e-6;

template <class T> void destroyAs(const void *p) { delete static_cast<const T *>(p); }

int levelFor(const CollisionPrimitive &p) {
    const Vec3 size = p.bounds_max_mm - p.bounds_min_mm;
    const double extent = std::max({size.x, size.y, size.z}) + 2 * kCellMargin_mm;
    int level = 0;
    while (level < GridCell::kLevelCount - 1 && GridCell::cellSize_mm(level) < extent)
        ++level;
    return level;
}
} // namespace

template <class F> void SnapshotPublisher::forEachCell(const CollisionPrimitive &p, F &&visit) {
    const int level = levelFor(p);
    const double inv = 1.0 / GridCell::cellSize_mm(level);
    std::int64_t lo[3] = {}, hi[3] = {};
    for (int a = 0; a < 3; ++a) {
        lo[a] = std::int64_t(std::floor((p.bounds_min_mm[a] - kCellMargin_mm) * inv));
        hi[a] = std::int64_t(std::floor((p.bounds_max_mm[a] + kCellMargin_mm) * inv));
    }
    for (std::int64_t i = lo[0]; i <= hi[0]; ++i)
        for (std::int64_t j = lo[1]; j <= hi[1]; ++j)
            for (std::int64_t k = lo[2]; k <= hi[2]; ++k)
                visit(level, GridCell::key(level, i, j, k));
}

SnapshotPublisher::SnapshotPublisher() : current_(new CollisionSnapshot()) {}

SnapshotPublisher::~SnapshotPublisher() {
    for (const Retired &r : retired_)
        r.destroy(r.object);
    const CollisionSnapshot *snap = current_.load();
    std::unordered_set<const CollisionPrimitive *> primitives;
    for (const CollisionSnapshot::Page *page : snap->pages) {
        if (!page)
            continue;
        for (const Bucket *b : page->buckets) {
            if (!b)
                continue;
            for (const IndexEntry &e : b->entries)
                primitives.insert(e.primitive);
            delete b;
        }
        delete page;
    }
    for (const CollisionPrimitive *p : primitives)
        delete p;
    delete snap;
}

const CollisionPrimitive *SnapshotPublisher::stageInsertion(const CollisionPrimitive &primitive) {
    const CollisionPrimitive *stored = new CollisionPrimitive(primitive);
    forEachCell(*stored, [&](int level, std::uint64_t key) {
        bucket_edits_[GridCell::bucketOf(key)].added.push_back({key, stored});
        ++level_delta_[level];
    });
    return stored;
}

void SnapshotPublisher::stageRemoval(const CollisionPrimitive *primitive) {
    forEachCell(*primitive, [&](int level, std::uint64_t key) {
        auto &removed = bucket_edits_[GridCell::bucketOf(key)].removed;
        if (std::find(removed.begin(), removed.end(), primitive) == removed.end())
            removed.push_back(primitive);
        --level_delta_[level];
    });
    staged_removed_primitives_.push_back(primitive);
}

void SnapshotPublisher::setWorldFromDevice(const Affine3 &world_from_device) {
    world_from_device_ = world_from_device;
    device_moved_ = true;
}

void SnapshotPublisher::commit() {
    if (!hasStagedChanges())
        return;
    const CollisionSnapshot *old = current_.load();
    auto *next = new CollisionSnapshot(*old);
    next->generation = old->generation + 1;
    next->world_from_device = world_from_device_;
    for (int l = 0; l < GridCell::kLevelCount; ++l) {
        next->entries_per_level[l] = std::uint32_t(std::int64_t(old->entries_per_level[l]) +
                                                   level_delta_[l]);
        level_delta_[l] = 0;
    }

    std::unordered_map<std::uint32_t, CollisionSnapshot::Page *> fresh_pages;
    for (auto &[index, edit] : bucket_edits_) {
        const Bucket *old_bucket = old->bucket(index);
        auto *bucket = new Bucket();
        if (old_bucket) {
            bucket->entries.reserve(old_bucket->entries.size() + edit.added.size());
            for (const IndexEntry &e : old_bucket->entries)
                if (std::find(edit.removed.begin(), edit.removed.end(), e.primitive) ==
                    edit.removed.end())
                    bucket->entries.push_back(e);
        }
        bucket->entries.insert(bucket->entries.end(), edit.added.begin(), edit.added.end());
        if (bucket->entries.empty()) {
            delete bucket;
            bucket = nullptr;
        }
        const std::uint32_t page_index = index / CollisionSnapshot::kBucketsPerPage;
        CollisionSnapshot::Page *&page = fresh_pages[page_index];
        if (!page) {
            const CollisionSnapshot::Page *old_page = old->pages[page_index];
            page = old_page ? new CollisionSnapshot::Page(*old_page)
                            : new CollisionSnapshot::Page();
        }
        page->buckets[index % CollisionSnapshot::kBucketsPerPage] = bucket;
        if (old_bucket)
            retire(old_bucket, &destroyAs<Bucket>);
    }
    for (auto &[page_index, page] : fresh_pages) {
        if (old->pages[page_index])
            retire(old->pages[page_index], &destroyAs<CollisionSnapshot::Page>);
        bool empty = std::all_of(page->buckets.begin(), page->buckets.end(),
                                 [](const Bucket *b) { return b == nullptr; });
        if (empty) {
            delete page;
            page = nullptr;
        }
        next->pages[page_index] = page;
    }
    for (const CollisionPrimitive *p : staged_removed_primitives_)
        retire(p, &destroyAs<CollisionPrimitive>);
    retire(old, &destroyAs<CollisionSnapshot>);
    bucket_edits_.clear();
    staged_removed_primitives_.clear();
    device_moved_ = false;

    current_.store(next);
    reclaim();
}

void SnapshotPublisher::retire(const void *object, void (*destroy)(const void *)) {
    retired_.push_back({current_.load()->generation + 1, object, destroy});
}

void SnapshotPublisher::reclaim() {
    // The held pointer may name a snapshot freed after the reader loaded it
    // (the reader then retries), so it is only compared, never followed.
    const void *held = reader_hold_.load();
    const CollisionSnapshot *live = current_.load();
    std::uint64_t in_use = std::numeric_limits<std::uint64_t>::max();
    if (held == live) {
        in_use = live->generation;
    } else if (held) {
        for (const Retired &r : retired_)
            if (r.object == held && r.destroy == &destroyAs<CollisionSnapshot>) {
                in_use = r.generation - 1;
                break;
            }
    }
    std::size_t freed = 0;
    while (freed < retired_.size() && retired_[freed].generation <= in_use) {
        retired_[freed].destroy(retired_[freed].object);
        ++freed;
    }
    retired_.erase(retired_.begin(), retired_.begin() + std::ptrdiff_t(freed));
}

const CollisionSnapshot *SnapshotPublisher::acquire() {
    for (;;) {
        const CollisionSnapshot *snap = current_.load();
        reader_hold_.store(snap);
        if (current_.load() == snap)
            return snap;
    }
}

} // namespace voxhaptics
