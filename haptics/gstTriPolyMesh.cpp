/*
 * Adds vertices and triangles to id-keyed maps, hands out fresh ids by skipping taken ones, and
 * looks vertices up by id.
 */
#include "haptics/gstTriPolyMesh.h"

#include <cmath>

gstVertex *gstTriPolyMesh::createVertex(const gstPoint &p, int id)
{
    if (!std::isfinite(p.x) || !std::isfinite(p.y) || !std::isfinite(p.z))
        return nullptr;
    if (id < 0 || id >= kAssignId) {
        // Example: if ids 0 and 1 were given explicitly, the first fresh id skips to 2 and the
        // counter moves on to 3.
        while (vertices_.count(next_vertex_id_))
            ++next_vertex_id_;
        id = next_vertex_id_++;
    }
    auto [it, inserted] = vertices_.emplace(id, gstVertex{id, p});
    // Pointers into an unordered_map stay valid across later insertions.
    return inserted ? &it->second : nullptr;
}

gstTriPoly *gstTriPolyMesh::createTriPoly(int a, int b, int c, int id)
{
    if (a == b || b == c || a == c || !vertices_.count(a) || !vertices_.count(b) ||
        !vertices_.count(c))
        return nullptr;
    if (id < 0 || id >= kAssignId) {
        while (polygons_.count(next_polygon_id_))
            ++next_polygon_id_;
        id = next_polygon_id_++;
    }
    auto [it, inserted] = polygons_.emplace(id, gstTriPoly{id, {a, b, c}});
    return inserted ? &it->second : nullptr;
}

const gstVertex *gstTriPolyMesh::getVertex(int id) const
{
    auto it = vertices_.find(id);
    return it == vertices_.end() ? nullptr : &it->second;
}
