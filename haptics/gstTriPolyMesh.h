#pragma once
#include <unordered_map>

#include "haptics/gstTriPoly.h"
#include "haptics/gstVertex.h"

// Triangle mesh keyed by integer ids. Not a node: a gstTriPolyMeshHaptic makes
// it touchable. Not guarded: build it in one thread before it is touchable;
// later edits are felt once its haptic shape is republished (moved, re-added,
// or setTouchableFrom called).
class gstTriPolyMesh {
  public:
    // Ids at or above this value (and negative ids) ask the mesh for a fresh
    // id, so callers that do not track ids can pass one fixed value.
    static constexpr int kAssignId = 2147483647;

    gstTriPolyMesh() = default;

    // Null when the id is already taken or the point is not finite.
    gstVertex *createVertex(const gstPoint &position_mm, int id);
    // Null when a corner id is unknown, two corners are the same vertex, or
    // the id is taken.
    gstTriPoly *createTriPoly(int vertex_a, int vertex_b, int vertex_c, int id);

    int getNumVertices() const { return int(vertices_.size()); }
    int getNumPolygons() const { return int(polygons_.size()); }
    const gstVertex *getVertex(int id) const;

    // Kept for callers written against the SDK. The spatial partition of every
    // touchable shape is the scene's grid, rebuilt when the shape is published,
    // so there is nothing to prepare here.
    void initSpatialPartition() {}

    template <class F> void forEachPolygon(F &&visit) const
    {
        for (const auto &entry : polygons_)
            visit(entry.second);
    }

  private:
    std::unordered_map<int, gstVertex> vertices_;
    std::unordered_map<int, gstTriPoly> polygons_;
    int next_vertex_id_ = 0;
    int next_polygon_id_ = 0;
};
