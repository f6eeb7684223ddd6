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
// Everything reachable from a snapshot is immutable. A change copies only the
// top table, the touched pages and the touched buckets; the rest is shared
// with the previous snapshot (see SnapshotPublisher).
struct GridCell {
    static constexpr int kLevelCount = 16;
    static constexpr double kFinestCell_mm = 0.5;
    static double cellSize_mm(int level) { return kFinestCell_mm * double(1u << level); }
    static std::uint64_t key(int level, std::int64_t ix, std::int64_t iy, std::int64_t iz);
    static std::uint32_t bucketOf(std::uint64_t key);
};

struct IndexEntry {
    std::uint64_t cell_key;
    const CollisionPrimitive *primitive;
};

struct Bucket {
    std::vector<IndexEntry> entries;
};

struct CollisionSnapshot {
    static constexpr std::uint32_t kBucketBits = 18;
    static constexpr std::uint32_t kBucketsPerPage = 64;
    static constexpr std::uint32_t kPageCount = (1u << kBucketBits) / kBucketsPerPage;
    struct Page {
        std::array<const Bucket *, kBucketsPerPage> buckets{};
    };

    std::uint64_t generation = 0;
    std::array<const Page *, kPageCount> pages{};
    std::array<std::uint32_t, GridCell::kLevelCount> entries_per_level{};
    Affine3 world_from_device; // placement of the device node in the scene

    const Bucket *bucket(std::uint32_t index) const {
        const Page *p = pages[index / kBucketsPerPage];
        return p ? p->buckets[index % kBucketsPerPage] : nullptr;
    }
};

// Result of a segment query: the first surface the segment enters.
struct SurfaceHit {
    double t = 2.0;       // fraction of the segment, in [0, 1] when hit
    Vec3 normal;          // unit, pointing out of the surface towards the start
    double plane_offset;  // plane: dot(normal, x) == plane_offset
    std::uint32_t shape_id = 0;
};

// Finds the first touchable surface crossed from `from` to `to`. Only surfaces
// entered from their touchable side count; a box that already holds `from` is
// ignored so a proxy caught inside can leave. No allocation.
bool firstSurfaceHit(const CollisionSnapshot &world, const Vec3 &from, const Vec3 &to,
                     SurfaceHit &hit);

// Primitive tests, exposed for the tests.
bool segmentHitsBox(const CollisionPrimitive &box, const Vec3 &from, const Vec3 &to,
                    SurfaceHit &hit);
bool segmentHitsTriangle(const CollisionPrimitive &tri, const Vec3 &from, const Vec3 &to,
                         SurfaceHit &hit);

} // namespace voxhaptics
