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
        if (p0[a] < -h[a] || p0[a] > h[a])
            start_inside = false;
        if (d[a] == 0.0) {
            if (p0[a] < -h[a] || p0[a] > h[a])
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

bool firstSurfaceHit(const CollisionSnapshot &world, const Vec3 &from, const Vec3 &to,
                     SurfaceHit &hit, CollisionQueryCounters *counters)
{
    CollisionQueryCounters count;
    ++count.queries;
    SurfaceHit best;
    bool found = false;
    const Vec3 dir = to - from;
    for (int level = 0; level < GridCell::kLevelCount; ++level) {
        if (world.entries_per_level[level] == 0)
            continue;
        const double inv_cell = 1.0 / GridCell::cellSize_mm(level);
        std::int64_t cell[3] = {}, last[3] = {}, step[3] = {};
        double t_max[3] = {}, t_delta[3] = {};
        std::int64_t cells_left = 1;
        for (int a = 0; a < 3; ++a) {
            cell[a] = std::int64_t(std::floor(from[a] * inv_cell));
            last[a] = std::int64_t(std::floor(to[a] * inv_cell));
            cells_left += std::llabs(last[a] - cell[a]);
            if (dir[a] > 0.0) {
                step[a] = 1;
                t_max[a] = ((double(cell[a]) + 1.0) / inv_cell - from[a]) / dir[a];
                t_delta[a] = 1.0 / (inv_cell * dir[a]);
            } else if (dir[a] < 0.0) {
                step[a] = -1;
                t_max[a] = (double(cell[a]) / inv_cell - from[a]) / dir[a];
                t_delta[a] = -1.0 / (inv_cell * dir[a]);
            } else {
                step[a] = 0;
                t_max[a] = 1e300;
                t_delta[a] = 1e300;
            }
        }
        // Rounding can make the walk miss the last cell by one step; a few
        // spare steps are cheap and the end cell check stops the walk.
        cells_left += 3;
        while (cells_left-- > 0) {
            testCell(world, GridCell::key(level, cell[0], cell[1], cell[2]), from, to, best, found,
                     count);
            if (cell[0] == last[0] && cell[1] == last[1] && cell[2] == last[2])
                break;
            int a =
                t_max[0] < t_max[1] ? (t_max[0] < t_max[2] ? 0 : 2) : (t_max[1] < t_max[2] ? 1 : 2);
            if (t_max[a] > 1.0 || (found && best.t < t_max[a]))
                break;
            cell[a] += step[a];
            t_max[a] += t_delta[a];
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
