/*
 * Keeps the collision world as an immutable CollisionSnapshot that the writer replaces
 * copy-on-write while one reader uses it without locks. Primitives become staged per-cell edits in
 * a multi-level grid of directories, pages and buckets. commit copies only the pieces those edits
 * touch, shares the rest with the old snapshot and publishes with one atomic store. Replaced
 * pieces and removed primitives are retired with a generation tag, and reclaim frees them once the
 * snapshot the reader announced through acquire cannot reach them.
 */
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
void destroyBucket(const void *p) { Bucket::destroy(static_cast<const Bucket *>(p)); }

// Picks the smallest level whose cell is at least the primitive's largest side plus both margins,
// or else the top level. A box that fits a cell this way spans at most two cells per axis, so at
// most eight cells below the top level.
int levelFor(const CollisionPrimitive &p)
{
    const Vec3 size = p.bounds_max_mm - p.bounds_min_mm;
    const double extent = std::max({size.x, size.y, size.z}) + 2 * kCellMargin_mm;
    int level = 0;
    while (level < GridCell::kLevelCount - 1 && GridCell::cellSize_mm(level) < extent)
        ++level;
    return level;
}
} // namespace

template <class F> void SnapshotPublisher::forEachCell(const CollisionPrimitive &p, F &&visit)
{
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

SnapshotPublisher::~SnapshotPublisher()
{
    // Retired pieces are no longer reachable from the live snapshot, so freeing them first does
    // not overlap with the walk below.
    for (const Retired &r : retired_)
        r.destroy(r.object);
    const CollisionSnapshot *snap = current_.load();
    // A primitive sits in one bucket per cell it covers, so it is gathered in a set and deleted
    // once.
    std::unordered_set<const CollisionPrimitive *> primitives;
    for (const CollisionSnapshot::Directory *dir : snap->directories) {
        if (!dir)
            continue;
        for (const CollisionSnapshot::Page *page : dir->pages) {
            if (!page)
                continue;
            for (const Bucket *b : page->buckets) {
                if (!b)
                    continue;
                for (const IndexEntry &e : *b)
                    primitives.insert(e.primitive);
                Bucket::destroy(b);
            }
            delete page;
        }
        delete dir;
    }
    for (const CollisionPrimitive *p : primitives)
        delete p;
    delete snap;
}

const CollisionPrimitive *SnapshotPublisher::stageInsertion(const CollisionPrimitive &primitive)
{
    // Buckets match entries by this pointer, so this returned pointer is what stageRemoval must
    // later be given.
    const CollisionPrimitive *stored = new CollisionPrimitive(primitive);
    int level = 0;
    forEachCell(*stored, [&](int cell_level, std::uint64_t key) {
        staged_.push_back({GridCell::bucketOf(key), false, {key, stored}});
        ++level_delta_[cell_level];
        // All cells of one primitive lie on the same level, so the last visited level is its
        // level.
        level = cell_level;
    });
    // Each level keeps the union box of the primitives staged into it, and commit merges that box
    // into the level's box.
    Vec3 &lo = staged_min_mm_[level], &hi = staged_max_mm_[level];
    if (!staged_box_[level]) {
        lo = stored->bounds_min_mm;
        hi = stored->bounds_max_mm;
        staged_box_[level] = true;
    }
    for (int a = 0; a < 3; ++a) {
        lo[a] = std::min(lo[a], stored->bounds_min_mm[a]);
        hi[a] = std::max(hi[a], stored->bounds_max_mm[a]);
    }
    return stored;
}

void SnapshotPublisher::stageRemoval(const CollisionPrimitive *primitive)
{
    forEachCell(*primitive, [&](int level, std::uint64_t key) {
        staged_.push_back({GridCell::bucketOf(key), true, {key, primitive}});
        --level_delta_[level];
    });
    // Freed only after commit retires it and no snapshot the reader may hold can still reach it.
    staged_removed_primitives_.push_back(primitive);
}

void SnapshotPublisher::setWorldFromDevice(const Affine3 &world_from_device)
{
    world_from_device_ = world_from_device;
    // The inverse is computed here once rather than per tick. The servo thread sees these fields
    // only after a commit copies them into a snapshot.
    device_placement_invertible_ = world_from_device.inverse(device_from_world_);
    if (!device_placement_invertible_)
        device_from_world_ = Affine3{};
    device_moved_ = true;
}

// The old bucket's entries less those removed, plus those added (unless
// removed again in the same commit); null when nothing is left.
const Bucket *SnapshotPublisher::rebuildBucket(const Bucket *old, const StagedEdit *first,
                                               const StagedEdit *last)
{
    // Scans the whole run, so a removal cancels an addition of the same primitive whichever of the
    // two comes first after sorting.
    auto removed = [&](const CollisionPrimitive *p) {
        for (const StagedEdit *e = first; e != last; ++e)
            if (e->removal && e->entry.primitive == p)
                return true;
        return false;
    };
    // Counts first so the bucket is allocated at its exact size. For example, old {A, B} with the
    // edits remove A, add C, add D and remove D gives a count of 2 and the bucket {B, C}.
    std::uint32_t count = 0;
    if (old)
        for (const IndexEntry &e : *old)
            count += removed(e.primitive) ? 0 : 1;
    for (const StagedEdit *e = first; e != last; ++e)
        count += !e->removal && !removed(e->entry.primitive) ? 1 : 0;
    if (count == 0)
        return nullptr;
    Bucket *bucket = Bucket::make(count);
    IndexEntry *out = bucket->data();
    if (old)
        for (const IndexEntry &e : *old)
            if (!removed(e.primitive))
                *out++ = e;
    for (const StagedEdit *e = first; e != last; ++e)
        if (!e->removal && !removed(e->entry.primitive))
            *out++ = e->entry;
    return bucket;
}

void SnapshotPublisher::commit()
{
    if (!hasStagedChanges())
        return;
    using Page = CollisionSnapshot::Page;
    using Directory = CollisionSnapshot::Directory;
    constexpr std::uint32_t kPerPage = CollisionSnapshot::kBucketsPerPage;
    constexpr std::uint32_t kPerDirectory = CollisionSnapshot::kBucketsPerDirectory;

    const CollisionSnapshot *old = current_.load();
    auto *next = new CollisionSnapshot(*old);
    next->generation = old->generation + 1;
    next->world_from_device = world_from_device_;
    next->device_from_world = device_from_world_;
    next->device_placement_invertible = device_placement_invertible_;
    for (int l = 0; l < GridCell::kLevelCount; ++l) {
        next->entries_per_level[l] =
            std::uint32_t(std::int64_t(old->entries_per_level[l]) + level_delta_[l]);
        level_delta_[l] = 0;
        Vec3 &lo = next->level_min_mm[std::size_t(l)], &hi = next->level_max_mm[std::size_t(l)];
        // Removals never shrink a level's box. The box is cleared only when the level empties, so
        // it may be larger than its entries.
        if (next->entries_per_level[l] == 0) {
            lo = hi = Vec3{};
        } else if (staged_box_[l]) {
            // When the level was empty the inherited box is the zero box, and merging with it
            // would pull in the origin. The staged box therefore replaces it.
            const bool had_box = old->entries_per_level[l] != 0;
            for (int a = 0; a < 3; ++a) {
                lo[a] = had_box ? std::min(lo[a], staged_min_mm_[l][a]) : staged_min_mm_[l][a];
                hi[a] = had_box ? std::max(hi[a], staged_max_mm_[l][a]) : staged_max_mm_[l][a];
            }
        }
        staged_box_[l] = false;
    }
    next->levels_in_use = 0;
    next->inverse_cell_sum_per_mm = 0.0;
    for (int l = 0; l < GridCell::kLevelCount; ++l)
        if (next->entries_per_level[std::size_t(l)] != 0) {
            ++next->levels_in_use;
            next->inverse_cell_sum_per_mm += 1.0 / GridCell::cellSize_mm(l);
        }

    // Sorted by bucket, the edits of one page and of one directory are
    // neighbours: each touched piece is copied exactly once.
    std::sort(staged_.begin(), staged_.end(),
              [](const StagedEdit &a, const StagedEdit &b) { return a.bucket < b.bucket; });
    const StagedEdit *e = staged_.data();
    const StagedEdit *const end = e + staged_.size();
    // Nested walks over the sorted edits go by directory, then by page inside it, then by run of
    // one bucket. Each touched old directory and page is copied once, and untouched ones stay
    // shared with the old snapshot through the copied pointers.
    while (e != end) {
        const std::uint32_t dir_index = e->bucket / kPerDirectory;
        const Directory *old_dir = old->directories[dir_index];
        auto *dir = old_dir ? new Directory(*old_dir) : new Directory();
        while (e != end && e->bucket / kPerDirectory == dir_index) {
            const std::uint32_t page_index = e->bucket / kPerPage;
            const Page *old_page = old->page(page_index);
            auto *page = old_page ? new Page(*old_page) : new Page();
            while (e != end && e->bucket / kPerPage == page_index) {
                const StagedEdit *run_end = e;
                while (run_end != end && run_end->bucket == e->bucket)
                    ++run_end;
                const Bucket *old_bucket = old->bucket(e->bucket);
                page->buckets[e->bucket % kPerPage] = rebuildBucket(old_bucket, e, run_end);
                // Old pieces are retired instead of deleted, because the reader may still be
                // walking the old snapshot.
                if (old_bucket)
                    retire(old_bucket, &destroyBucket);
                e = run_end;
            }
            const bool page_empty = std::all_of(page->buckets.begin(), page->buckets.end(),
                                                [](const Bucket *b) { return b == nullptr; });
            // Empty pages and directories are dropped, so space without entries holds no storage.
            // A page never published can be deleted at once.
            if (page_empty) {
                delete page;
                page = nullptr;
            }
            dir->pages[page_index % CollisionSnapshot::kPagesPerDirectory] = page;
            if (old_page)
                retire(old_page, &destroyAs<Page>);
        }
        const bool dir_empty = std::all_of(dir->pages.begin(), dir->pages.end(),
                                           [](const Page *p) { return p == nullptr; });
        if (dir_empty) {
            delete dir;
            dir = nullptr;
        }
        next->directories[dir_index] = dir;
        if (old_dir)
            retire(old_dir, &destroyAs<Directory>);
    }
    for (const CollisionPrimitive *p : staged_removed_primitives_)
        retire(p, &destroyAs<CollisionPrimitive>);
    retire(old, &destroyAs<CollisionSnapshot>);
    staged_.clear();
    staged_removed_primitives_.clear();
    device_moved_ = false;

    current_.store(next);
    reclaim();
}

// Tags the object with the generation about to be published. It may be freed once the reader holds
// that generation or a newer one.
void SnapshotPublisher::retire(const void *object, void (*destroy)(const void *))
{
    retired_.push_back({current_.load()->generation + 1, object, destroy});
}

void SnapshotPublisher::reclaim()
{
    // The held pointer may name a snapshot freed after the reader loaded it
    // (the reader then retries), so it is only compared, never followed.
    const void *held = reader_hold_.load();
    const CollisionSnapshot *live = current_.load();
    std::uint64_t in_use = std::numeric_limits<std::uint64_t>::max();
    // in_use is the generation of the snapshot the reader holds: the live one's own generation, or
    // for a retired snapshot its tag less one. With no hold, or with a hold on a snapshot already
    // freed, every retired piece may go.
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
    // retired_ is in commit order, so tags never decrease and the walk stops at the first piece
    // the held snapshot may still reach. Holding generation 5, for example, frees tags up to 5 and
    // keeps those tagged 6.
    while (freed < retired_.size() && retired_[freed].generation <= in_use) {
        retired_[freed].destroy(retired_[freed].object);
        ++freed;
    }
    retired_.erase(retired_.begin(), retired_.begin() + std::ptrdiff_t(freed));
}

const CollisionSnapshot *SnapshotPublisher::acquire()
{
    for (;;) {
        // Announces the snapshot, then re-reads current_. If current_ is unchanged, the hold
        // became visible before any commit that could retire this snapshot, so reclaim keeps it;
        // otherwise the loop tries again with the newer snapshot.
        const CollisionSnapshot *snap = current_.load();
        reader_hold_.store(snap);
        if (current_.load() == snap)
            return snap;
    }
}

} // namespace voxhaptics
