#pragma once
#include <array>
#include <cstdint>
#include <vector>

#include "haptics/internal/CollisionPrimitive.h"

namespace voxhaptics {

// Spatial hash of world-space primitives over a stack of uniform grids: a
// primitive lives on the finest level whose cell is at least as large as its
// bounding box, in every cell that box overlaps (at most 8). A segment query
// walks only the cells it crosses on the levels in use, so its cost follows
// the local density and the segment length, not the scene size.
//
// Buckets are grouped by place: the 4 x 4 x 4 cells of one block share a
// page, one bucket per cell, so neighbouring cells are neighbours in memory
// and a local change touches few pages. Pages hang off directories off the
// snapshot: snapshot -> directory -> page -> bucket.
//
// Everything reachable from a snapshot is immutable. A change copies only the
// snapshot's small top table and the directories, pages and buckets on the
// path to a touched cell; the rest is shared with the previous snapshot (see
// SnapshotPublisher).
struct GridCell {
    static constexpr int kLevelCount = 16;
    static constexpr double kFinestCell_mm = 0.5;
    static constexpr int kBlockBits = 2; // a block is 4 x 4 x 4 cells
    static double cellSize_mm(int level) { return kFinestCell_mm * double(1u << level); }
    static std::uint64_t key(int level, std::int64_t ix, std::int64_t iy, std::int64_t iz);
    static std::uint32_t bucketOf(std::uint64_t key);
};

struct IndexEntry {
    std::uint64_t cell_key;
    const CollisionPrimitive *primitive;
};

// The entries of one bucket, stored inline after the header in one
// allocation (one cache line fetch reaches the first entries).
class Bucket {
  public:
    static Bucket *make(std::uint32_t count); // entries left for the caller to fill
    static void destroy(const Bucket *bucket);
    std::uint32_t size() const { return count_; }
    const IndexEntry *begin() const { return reinterpret_cast<const IndexEntry *>(this + 1); }
    const IndexEntry *end() const { return begin() + count_; }
    IndexEntry *data() { return reinterpret_cast<IndexEntry *>(this + 1); }

  private:
    explicit Bucket(std::uint32_t count) : count_(count) {}
    alignas(IndexEntry) std::uint32_t count_;
};
static_assert(sizeof(Bucket) % alignof(IndexEntry) == 0, "entries follow the header");

struct CollisionSnapshot {
    static constexpr std::uint32_t kBucketsPerPage = 1u << (3 * GridCell::kBlockBits);
    static constexpr std::uint32_t kPageBits = 15;
    static constexpr std::uint32_t kPagesPerDirectory = 128;
    static constexpr std::uint32_t kDirectoryCount = (1u << kPageBits) / kPagesPerDirectory;
    static constexpr std::uint32_t kBucketsPerDirectory = kBucketsPerPage * kPagesPerDirectory;
    struct Page {
        std::array<const Bucket *, kBucketsPerPage> buckets{};
    };
    struct Directory {
        std::array<const Page *, kPagesPerDirectory> pages{};
    };

    std::uint64_t generation = 0;
    std::array<const Directory *, kDirectoryCount> directories{};
    std::array<std::uint32_t, GridCell::kLevelCount> entries_per_level{};
    // Per level, a box holding every primitive of that level (it grows with
    // insertions and is emptied when the level empties; it never shrinks
    // otherwise). A segment query walks a level only inside its box, so a
    // long stretch of empty space costs nothing.
    std::array<Vec3, GridCell::kLevelCount> level_min_mm{};
    std::array<Vec3, GridCell::kLevelCount> level_max_mm{};
    // Levels holding anything, and the sum of 1 / cell size over them: a
    // cheap bound on what a segment query can cost.
    int levels_in_use = 0;
    double inverse_cell_sum_per_mm = 0.0;
    Affine3 world_from_device; // placement of the device node in the scene
    // Its inverse, worked out once per placement by the publisher; false when
    // the placement is singular (a zero scale): forces then have no device
    // frame to go to.
    Affine3 device_from_world;
    bool device_placement_invertible = true;

    const Page *page(std::uint32_t page_index) const
    {
        const Directory *d = directories[page_index / kPagesPerDirectory];
        return d ? d->pages[page_index % kPagesPerDirectory] : nullptr;
    }
    const Bucket *bucket(std::uint32_t index) const
    {
        const Page *p = page(index / kBucketsPerPage);
        return p ? p->buckets[index % kBucketsPerPage] : nullptr;
    }
};

// Result of a segment query: the first surface the segment enters.
struct SurfaceHit {
    double t = 2.0;      // fraction of the segment, in [0, 1] when hit
    Vec3 normal;         // unit, pointing out of the surface towards the start
    double plane_offset; // plane: dot(normal, x) == plane_offset
    std::uint32_t shape_id = 0;
};

// Work done by segment queries, for the benchmarks: it must follow the local
// density and the segment length, never the scene size.
struct CollisionQueryCounters {
    std::uint32_t queries = 0;
    std::uint32_t cells_visited = 0;     // grid cells looked up, all levels
    std::uint32_t entries_scanned = 0;   // bucket entries compared (incl. other cells')
    std::uint32_t primitives_tested = 0; // entries of the cell itself: exact tests run
};

// Finds the first touchable surface crossed from `from` to `to`. Only surfaces
// entered from their touchable side count; a box that already holds `from` is
// ignored so a proxy caught inside can leave. No allocation. `counters`, when
// given, is added to.
bool firstSurfaceHit(const CollisionSnapshot &world, const Vec3 &from, const Vec3 &to,
                     SurfaceHit &hit, CollisionQueryCounters *counters = nullptr);

// The most grid cells firstSurfaceHit(world, from, to) can visit: what a
// caller with a budget checks before it asks. The quick bound is looser and
// costs a few multiplications; the other one walks the levels' boxes.
double segmentQueryQuickBound(const CollisionSnapshot &world, const Vec3 &from, const Vec3 &to);
std::uint64_t segmentQueryCellBound(const CollisionSnapshot &world, const Vec3 &from,
                                    const Vec3 &to);

// Primitive tests, exposed for the tests.
bool segmentHitsBox(const CollisionPrimitive &box, const Vec3 &from, const Vec3 &to,
                    SurfaceHit &hit);
bool segmentHitsTriangle(const CollisionPrimitive &tri, const Vec3 &from, const Vec3 &to,
                         SurfaceHit &hit);

} // namespace voxhaptics
