#include "haptics/internal/CollisionSnapshot.h"

#include <algorithm>
#include <cmath>
#include <new>

namespace voxhaptics {

namespace {
constexpr std::int64_t kAxisHalfRange = 1 << 19;

std::uint64_t packAxis(std::int64_t i)
{
    i = std::clamp<std::int64_t>(i, -kAxisHalfRange, kAxisHalfRange - 1);
    return std::uint64_t(i + kAxisHalfRange);
}

// Closed-edge tolerance: adjacent triangles share an edge exactly, and a
// segment through that edge must be caught by at least one of them.
constexpr double kEdgeTolerance_mm = 1e-9;
} // namespace

std::uint64_t GridCell::key(int level, std::int64_t ix, std::int64_t iy, std::int64_t iz)
{
    return (std::uint64_t(level) << 60) | (packAxis(ix) << 40) | (packAxis(iy) << 20) |
           packAxis(iz);
}

std::uint32_t GridCell::bucketOf(std::uint64_t key)
{
    // Low bits of each packed axis pick the bucket within the block's page
    // (the axis offset is a multiple of the block size, so they are the
    // cell's place in its block); the block itself is hashed to a page.
    constexpr std::uint64_t kInBlock = (1u << kBlockBits) - 1;
    const std::uint32_t slot =
        std::uint32_t((key & kInBlock) | (((key >> 20) & kInBlock) << kBlockBits) |
                      (((key >> 40) & kInBlock) << (2 * kBlockBits)));
    const std::uint64_t block = key & ~(kInBlock | (kInBlock << 20) | (kInBlock << 40));
    std::uint64_t z = block + 0x9e3779b97f4a7c15ull;
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
    z ^= z >> 31;
    const std::uint32_t page = std::uint32_t(z >> (64 - CollisionSnapshot::kPageBits));
    return page * CollisionSnapshot::kBucketsPerPage + slot;
}

Bucket *Bucket::make(std::uint32_t count)
{
    void *memory = ::operator new(sizeof(Bucket) + sizeof(IndexEntry) * count);
    return new (memory) Bucket(count);
}

void Bucket::destroy(const Bucket *bucket) { ::operator delete(const_cast<Bucket *>(bucket)); }

// Along each of its axes a box holds its lower face and not its upper one
// ([-h, h)), as the carving gives a point on a cell boundary to the upper
// cell: boxes that tile space then neither overlap nor leave a seam. A
// segment that runs within the plane between two boxes (a tip held on a cell
// boundary) meets the upper box only, so once that one is carved away the
// tip goes on down instead of resting on the edge of its neighbour.
bool segmentHitsBox(const CollisionPrimitive &box, const Vec3 &from, const Vec3 &to,
                    SurfaceHit &hit)
{
    const Vec3 p0 = box.local_from_world.apply(from);
    const Vec3 p1 = box.local_from_world.apply(to);
    const Vec3 d = p1 - p0;
    const Vec3 &h = box.half_extent_mm;
    bool start_inside = true;
    double t_near = -1e300, t_far = 1e300;
    int entry_axis = -1;
    for (int a = 0; a < 3; ++a) {
        if (p0[a] < -h[a] || p0[a] >= h[a])
            start_inside = false;
        if (d[a] == 0.0) {
            if (p0[a] < -h[a] || p0[a] >= h[a])
                return false;
            continue;
        }
        double t1 = (-h[a] - p0[a]) / d[a];
        double t2 = (h[a] - p0[a]) / d[a];
        if (t1 > t2)
            std::swap(t1, t2);
        if (t1 > t_near) {
            t_near = t1;
            entry_axis = a;
        }
        t_far = std::min(t_far, t2);
    }
    if (start_inside || entry_axis < 0 || t_near > t_far || t_near > 1.0 || t_near < 0.0)
        return false;
    Vec3 n_local;
    n_local[entry_axis] = d[entry_axis] > 0.0 ? -1.0 : 1.0;
    hit.normal = normalized(box.local_from_world.applyTransposedLinear(n_local));
    hit.t = t_near;
    hit.plane_offset = dot(hit.normal, from + (to - from) * t_near);
    hit.shape_id = box.shape_id;
    return true;
}

bool segmentHitsTriangle(const CollisionPrimitive &tri, const Vec3 &from, const Vec3 &to,
                         SurfaceHit &hit)
{
    const Vec3 &n = tri.front_normal;
    const double s0 = dot(n, from - tri.corner[0]);
    const double s1 = dot(n, to - tri.corner[0]);
    Vec3 normal;
    if (s0 > 0.0 && s1 < 0.0 && (tri.touchable_sides & CollisionPrimitive::kFront))
        normal = n;
    else if (s0 < 0.0 && s1 > 0.0 && (tri.touchable_sides & CollisionPrimitive::kBack))
        normal = -n;
    else
        return false;
    const double t = s0 / (s0 - s1);
    const Vec3 p = from + (to - from) * t;
    // The corners run clockwise around the front normal, so inside points lie
    // to the right of every edge seen from the front.
    for (int e = 0; e < 3; ++e) {
        const Vec3 &a = tri.corner[e];
        const Vec3 &b = tri.corner[(e + 1) % 3];
        const Vec3 edge = b - a;
        if (dot(cross(edge, p - a), n) > kEdgeTolerance_mm * length(edge))
            return false;
    }
    hit.t = t;
    hit.normal = normal;
    hit.plane_offset = dot(normal, p);
    hit.shape_id = tri.shape_id;
    return true;
}

namespace {

void testCell(const CollisionSnapshot &world, std::uint64_t key, const Vec3 &from, const Vec3 &to,
              SurfaceHit &best, bool &found, CollisionQueryCounters &count)
{
    ++count.cells_visited;
    const Bucket *bucket = world.bucket(GridCell::bucketOf(key));
    if (!bucket)
        return;
    count.entries_scanned += bucket->size();
    for (const IndexEntry &e : *bucket) {
        if (e.cell_key != key)
            continue;
        ++count.primitives_tested;
        SurfaceHit h;
        bool hit = e.primitive->kind == CollisionPrimitive::Kind::Box
                       ? segmentHitsBox(*e.primitive, from, to, h)
                       : segmentHitsTriangle(*e.primitive, from, to, h);
        if (hit && h.t < best.t) {
            best = h;
            found = true;
        }
    }
}

} // namespace

namespace {

// Slack around a level's box: a crossing point on a primitive's face may sit
// a rounding error outside the box that holds the primitive.
constexpr double kLevelBoxSlack_mm = 1e-3;

// The part [t0, t1] of the segment from + t * dir, t in [0, 1], that lies in
// the box of `level`; false when none does.
bool clipToLevel(const CollisionSnapshot &world, int level, const Vec3 &from, const Vec3 &dir,
                 double &t0, double &t1)
{
    t0 = 0.0;
    t1 = 1.0;
    const Vec3 &lo = world.level_min_mm[std::size_t(level)];
    const Vec3 &hi = world.level_max_mm[std::size_t(level)];
    // The common case, a short step inside the box, without a division.
    const Vec3 to = from + dir;
    bool inside = true;
    for (int a = 0; a < 3 && inside; ++a)
        inside = from[a] >= lo[a] - kLevelBoxSlack_mm && from[a] <= hi[a] + kLevelBoxSlack_mm &&
                 to[a] >= lo[a] - kLevelBoxSlack_mm && to[a] <= hi[a] + kLevelBoxSlack_mm;
    if (inside)
        return true;
    for (int a = 0; a < 3; ++a) {
        const double l = lo[a] - kLevelBoxSlack_mm, h = hi[a] + kLevelBoxSlack_mm;
        if (dir[a] == 0.0) {
            if (from[a] < l || from[a] > h)
                return false;
            continue;
        }
        double ta = (l - from[a]) / dir[a], tb = (h - from[a]) / dir[a];
        if (ta > tb)
            std::swap(ta, tb);
        t0 = std::max(t0, ta);
        t1 = std::min(t1, tb);
        if (t0 > t1)
            return false;
    }
    return true;
}

// The cells of one level that the part [t0, t1] of a segment crosses, walked
// in order (3-D DDA). `visit(key)` returns false to stop early.
struct LevelWalk {
    std::int64_t cell[3] = {}, last[3] = {}, step[3] = {};
    double t_max[3] = {}, t_delta[3] = {};
    std::int64_t cells_left = 0;

    LevelWalk(int level, const Vec3 &from, const Vec3 &dir, double t0, double t1)
    {
        const double inv_cell = 1.0 / GridCell::cellSize_mm(level);
        const Vec3 a = from + dir * t0, b = from + dir * t1;
        cells_left = 1;
        for (int i = 0; i < 3; ++i) {
            cell[i] = std::int64_t(std::floor(a[i] * inv_cell));
            last[i] = std::int64_t(std::floor(b[i] * inv_cell));
            cells_left += std::llabs(last[i] - cell[i]);
            if (dir[i] > 0.0) {
                step[i] = 1;
                t_max[i] = ((double(cell[i]) + 1.0) / inv_cell - from[i]) / dir[i];
                t_delta[i] = 1.0 / (inv_cell * dir[i]);
            } else if (dir[i] < 0.0) {
                step[i] = -1;
                t_max[i] = (double(cell[i]) / inv_cell - from[i]) / dir[i];
                t_delta[i] = -1.0 / (inv_cell * dir[i]);
            } else {
                step[i] = 0;
                t_max[i] = 1e300;
                t_delta[i] = 1e300;
            }
        }
        // Rounding can make the walk miss the last cell by one step; a few
        // spare steps are cheap and the end cell check stops the walk.
        cells_left += 3;
    }
};

} // namespace

std::uint64_t segmentQueryCellBound(const CollisionSnapshot &world, const Vec3 &from,
                                    const Vec3 &to)
{
    const Vec3 dir = to - from;
    std::uint64_t cells = 0;
    for (int level = 0; level < GridCell::kLevelCount; ++level) {
        double t0, t1;
        if (world.entries_per_level[std::size_t(level)] == 0 ||
            !clipToLevel(world, level, from, dir, t0, t1))
            continue;
        cells += std::uint64_t(LevelWalk(level, from, dir, t0, t1).cells_left);
    }
    return cells;
}

double segmentQueryQuickBound(const CollisionSnapshot &world, const Vec3 &from, const Vec3 &to)
{
    // A level's walk crosses at most |d| / cell borders per axis, plus one
    // for where each end lies in its cell, plus its start and spare steps:
    // 7 + (|dx| + |dy| + |dz|) / cell.
    const Vec3 d = to - from;
    return world.levels_in_use * 7.0 +
           (std::fabs(d.x) + std::fabs(d.y) + std::fabs(d.z)) * world.inverse_cell_sum_per_mm;
}

bool firstSurfaceHit(const CollisionSnapshot &world, const Vec3 &from, const Vec3 &to,
                     SurfaceHit &hit, CollisionQueryCounters *counters)
{
    CollisionQueryCounters count;
    ++count.queries;
    SurfaceHit best;
    bool found = false;
    const Vec3 dir = to - from;
    // Coarse levels first: their walks are short, and a hit found there ends
    // the finer walks at that point instead of at the segment's end.
    for (int level = GridCell::kLevelCount - 1; level >= 0; --level) {
        double t0, t1;
        if (world.entries_per_level[std::size_t(level)] == 0 ||
            !clipToLevel(world, level, from, dir, t0, t1))
            continue;
        if (found && best.t < t0)
            continue; // this level starts beyond the nearest hit so far
        LevelWalk w(level, from, dir, t0, t1);
        while (w.cells_left-- > 0) {
            testCell(world, GridCell::key(level, w.cell[0], w.cell[1], w.cell[2]), from, to, best,
                     found, count);
            if (w.cell[0] == w.last[0] && w.cell[1] == w.last[1] && w.cell[2] == w.last[2])
                break;
            const int a = w.t_max[0] < w.t_max[1] ? (w.t_max[0] < w.t_max[2] ? 0 : 2)
                                                  : (w.t_max[1] < w.t_max[2] ? 1 : 2);
            if (w.t_max[a] > t1 || (found && best.t < w.t_max[a]))
                break;
            w.cell[a] += w.step[a];
            w.t_max[a] += w.t_delta[a];
        }
    }
    if (counters) {
        counters->queries += count.queries;
        counters->cells_visited += count.cells_visited;
        counters->entries_scanned += count.entries_scanned;
        counters->primitives_tested += count.primitives_tested;
    }
    if (found)
        hit = best;
    return found;
}

} // namespace voxhaptics
