#include "haptics/internal/ProxySolver.h"

#include <algorithm>
#include <cmath>

namespace voxhaptics {

namespace {
constexpr int kMaxPasses = 8;
constexpr double kFeasibleSlack_mm = 1e-9;
constexpr double kOnPlane_mm = 1e-7;

// Solves G * lambda = rhs for n <= 3 by elimination; false when the planes are
// (nearly) parallel and the subset has no unique answer.
bool solveSmall(double g[3][3], double rhs[3], int n, double lambda[3])
{
    for (int c = 0; c < n; ++c) {
        int pivot = c;
        for (int r = c + 1; r < n; ++r)
            if (std::fabs(g[r][c]) > std::fabs(g[pivot][c]))
                pivot = r;
        if (std::fabs(g[pivot][c]) < 1e-12)
            return false;
        if (pivot != c) {
            for (int k = 0; k < n; ++k)
                std::swap(g[c][k], g[pivot][k]);
            std::swap(rhs[c], rhs[pivot]);
        }
        for (int r = c + 1; r < n; ++r) {
            double f = g[r][c] / g[c][c];
            for (int k = c; k < n; ++k)
                g[r][k] -= f * g[c][k];
            rhs[r] -= f * rhs[c];
        }
    }
    for (int r = n - 1; r >= 0; --r) {
        double s = rhs[r];
        for (int k = r + 1; k < n; ++k)
            s -= g[r][k] * lambda[k];
        lambda[r] = s / g[r][r];
    }
    return true;
}
} // namespace

Vec3 ProxySolver::nearestAllowed(const Vec3 &target, const ConstraintPlane *planes, int count)
{
    // With at most three planes the exact answer is the best feasible point
    // among the projections onto every subset of them (at most eight).
    Vec3 best = target;
    double best_dist = -1.0;
    for (int mask = 0; mask < (1 << count); ++mask) {
        int idx[3], n = 0;
        for (int i = 0; i < count; ++i)
            if (mask & (1 << i))
                idx[n++] = i;
        Vec3 x = target;
        if (n > 0) {
            double g[3][3], rhs[3], lambda[3];
            for (int r = 0; r < n; ++r) {
                for (int c = 0; c < n; ++c)
                    g[r][c] = dot(planes[idx[r]].normal, planes[idx[c]].normal);
                rhs[r] = planes[idx[r]].offset - dot(planes[idx[r]].normal, target);
            }
            if (!solveSmall(g, rhs, n, lambda))
                continue;
            for (int r = 0; r < n; ++r)
                x += planes[idx[r]].normal * lambda[r];
        }
        bool feasible = true;
        for (int i = 0; i < count && feasible; ++i)
            feasible = dot(planes[i].normal, x) >= planes[i].offset - kFeasibleSlack_mm;
        if (!feasible)
            continue;
        const Vec3 d = x - target;
        const double dist = dot(d, d);
        if (best_dist < 0.0 || dist < best_dist) {
            best_dist = dist;
            best = x;
        }
    }
    return best;
}

void ProxySolver::reset(const Vec3 &proxy_mm)
{
    proxy_mm_ = proxy_mm;
    placed_ = true;
    plane_count_ = 0;
    contact_count_ = 0;
}

void ProxySolver::update(const CollisionSnapshot &world, const Vec3 &tip_mm)
{
    if (!placed_)
        reset(tip_mm);
    Vec3 proxy = proxy_mm_;
    const Vec3 target = tip_mm;
    Vec3 goal = target;
    plane_count_ = 0;
    last_query_ = {};
    search_cut_short_ = false;
    std::uint32_t budget = kSearchBudgetCells;
    for (int pass = 0; pass < kMaxPasses; ++pass) {
        // This pass searches from the proxy to `reach`: the goal itself when
        // the budget allows, else as far towards it as the budget goes.
        Vec3 reach = goal, stop = goal;
        bool cut = false;
        auto fits = [&](const Vec3 &end) {
            return segmentQueryQuickBound(world, proxy, end) <= double(budget) ||
                   segmentQueryCellBound(world, proxy, end) <= budget;
        };
        if (!fits(goal)) {
            const Vec3 way = goal - proxy;
            const Vec3 look_past = normalized(way) * kLookPast_mm;
            double f = 1.0;
            bool fits_now = false;
            while (!fits_now && f > 1e-6) {
                f *= 0.5;
                stop = proxy + way * f;
                reach = stop + look_past;
                fits_now = fits(reach);
            }
            if (!fits_now) {
                search_cut_short_ = true;
                break; // budget spent: stay at the last point checked
            }
            cut = true;
        }
        SurfaceHit hit;
        CollisionQueryCounters spent;
        const bool met = firstSurfaceHit(world, proxy, reach, hit, &spent);
        last_query_.queries += spent.queries;
        last_query_.cells_visited += spent.cells_visited;
        last_query_.entries_scanned += spent.entries_scanned;
        last_query_.primitives_tested += spent.primitives_tested;
        budget -= std::min(budget, spent.cells_visited);
        if (!met) {
            proxy = stop;
            search_cut_short_ = cut;
            break;
        }
        // Stop short of the surface by the resting offset.
        const double s0 = dot(hit.normal, proxy) - hit.plane_offset;
        const double s1 = dot(hit.normal, reach) - hit.plane_offset;
        double t = 0.0;
        if (s0 > kSurfaceOffset_mm && s0 > s1)
            t = std::fmin(hit.t, (s0 - kSurfaceOffset_mm) / (s0 - s1));
        proxy = proxy + (reach - proxy) * t;

        ConstraintPlane plane{hit.normal, hit.plane_offset + kSurfaceOffset_mm, hit.shape_id};
        bool known = false;
        for (int i = 0; i < plane_count_; ++i)
            if (dot(planes_[i].normal, plane.normal) > 1.0 - 1e-12 &&
                std::fabs(planes_[i].offset - plane.offset) < kOnPlane_mm)
                known = true;
        if (known)
            break; // met a coplanar neighbour: nothing new to slide along
        if (plane_count_ == kMaxPlanes)
            break; // wedged in a corner: stay at the last safe point
        planes_[plane_count_++] = plane;
        const Vec3 next = nearestAllowed(target, planes_, plane_count_);
        const Vec3 step = next - proxy;
        if (dot(step, step) < 1e-24)
            break;
        goal = next;
    }
    proxy_mm_ = proxy;

    // In contact: planes the proxy rests on while the tip presses through them.
    contact_count_ = 0;
    for (int i = 0; i < plane_count_; ++i) {
        const ConstraintPlane &p = planes_[i];
        if (std::fabs(dot(p.normal, proxy) - p.offset) > kOnPlane_mm ||
            dot(p.normal, tip_mm) >= p.offset)
            continue;
        bool listed = false;
        for (int c = 0; c < contact_count_; ++c)
            listed = listed || contact_shape_ids_[c] == p.shape_id;
        if (!listed)
            contact_shape_ids_[contact_count_++] = p.shape_id;
    }
}

} // namespace voxhaptics
