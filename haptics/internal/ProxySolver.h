#pragma once
#include <cstdint>

#include "haptics/internal/CollisionSnapshot.h"

namespace voxhaptics {

// God-object proxy: the proxy follows the stylus tip but never passes through
// a touchable surface. Each update starts again from the last proxy position
// and moves it towards the tip along collision-checked segments; every surface
// met becomes a plane constraint (at most three: face, edge, corner), and the
// next target is the point nearest the tip that satisfies all planes met so
// far. Because the proxy only ever travels along checked segments, seams
// between touching cubes hold, and a surface that disappears lets the proxy
// go at the next update. No allocation; safe to call from the servo tick.
class ProxySolver {
  public:
    static constexpr int kMaxPlanes = 3;
    // The proxy rests this far outside a surface so that sliding along it
    // never re-enters the surface it is on, nor snags on a neighbour's edge.
    static constexpr double kSurfaceOffset_mm = 1e-5;
    // Grid cells one update may search. Motion itself is never limited: a
    // free path to the tip, however long, puts the proxy at the tip in the
    // same update (levels are searched only where they hold primitives, so
    // empty space is free). Only a path through so much populated space that
    // the search would overrun a tick stops at the last point checked and
    // goes on at the next update; it still never crosses a surface.
    static constexpr std::uint32_t kSearchBudgetCells = 2048;
    // A search cut short by the budget looks this much further than the
    // proxy goes, so the proxy never stops exactly on a surface (from where
    // the next search could not see it).
    static constexpr double kLookPast_mm = 1e-3;

    struct ConstraintPlane {
        Vec3 normal;   // unit, out of the surface
        double offset; // dot(normal, x) >= offset
        std::uint32_t shape_id;
    };

    void reset(const Vec3 &proxy_mm);
    void update(const CollisionSnapshot &world, const Vec3 &tip_mm);

    const Vec3 &proxy() const { return proxy_mm_; }
    int contactCount() const { return contact_count_; }
    std::uint32_t contactShape(int i) const { return contact_shape_ids_[i]; }
    // Planes holding the proxy after the last update.
    int planeCount() const { return plane_count_; }
    const ConstraintPlane &plane(int i) const { return planes_[i]; }
    // Collision work of the last update (benchmarks).
    const CollisionQueryCounters &lastQueryCounters() const { return last_query_; }
    // True when the last update ran out of search budget before the tip.
    bool searchCutShort() const { return search_cut_short_; }

    // Point nearest `target` on the side allowed by every plane.
    static Vec3 nearestAllowed(const Vec3 &target, const ConstraintPlane *planes, int count);

  private:
    Vec3 proxy_mm_;
    bool placed_ = false;
    ConstraintPlane planes_[kMaxPlanes] = {};
    int plane_count_ = 0;
    std::uint32_t contact_shape_ids_[kMaxPlanes] = {};
    int contact_count_ = 0;
    CollisionQueryCounters last_query_;
    bool search_cut_short_ = false;
};

} // namespace voxhaptics
