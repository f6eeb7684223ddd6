/*
 * Turns a mesh into world-space collision triangles for the scene: one per polygon with a non-zero
 * normal, each tagged with the shape id and the sides chosen by setTouchableFrom. Changing the
 * side republishes the shape.
 */
#include "haptics/gstTriPolyMeshHaptic.h"

#include <algorithm>
#include <iostream>

#include "haptics/internal/CollisionPrimitive.h"
#include "haptics/internal/SceneGraphLock.h"

using voxhaptics::Affine3;
using voxhaptics::CollisionPrimitive;
using voxhaptics::SceneGraphGuard;
using voxhaptics::sceneGraphMutex;
using voxhaptics::Vec3;

gstTriPolyMeshHaptic::gstTriPolyMeshHaptic(gstTriPolyMesh *mesh) : mesh_(mesh) {}

void gstTriPolyMeshHaptic::setTouchableFrom(TouchableFrom_ side)
{
    SceneGraphGuard lock(sceneGraphMutex());
    // The int overload casts any value to the enum, so out-of-range ints are caught here and the
    // old side is kept.
    if (side != FRONT && side != BACK && side != FRONT_AND_BACK) {
        std::cerr << "ERROR: (gstTriPolyMeshHaptic::setTouchableFrom) unknown side " << int(side)
                  << ", keeping " << int(touchable_from_) << std::endl;
        return;
    }
    touchable_from_ = side;
    geometryChangedLocked(); // also picks up edits made to the mesh since
}

gstTriPolyMeshHaptic::TouchableFrom_ gstTriPolyMeshHaptic::getTouchableFrom() const
{
    SceneGraphGuard lock(sceneGraphMutex());
    return touchable_from_;
}

void gstTriPolyMeshHaptic::appendPrimitives(const Affine3 &world_from_local,
                                            std::vector<CollisionPrimitive> &out) const
{
    if (!mesh_)
        return;
    std::uint8_t sides = touchable_from_ == FRONT ? CollisionPrimitive::kFront
                         : touchable_from_ == BACK
                             ? CollisionPrimitive::kBack
                             : CollisionPrimitive::kFront | CollisionPrimitive::kBack;
    // Reserves one slot per polygon; degenerate triangles that are skipped just leave some slots
    // unused.
    out.reserve(out.size() + std::size_t(mesh_->getNumPolygons()));
    mesh_->forEachPolygon([&](const gstTriPoly &poly) {
        CollisionPrimitive tri;
        tri.kind = CollisionPrimitive::Kind::Triangle;
        tri.touchable_sides = sides;
        tri.shape_id = getShapeId();
        for (int k = 0; k < 3; ++k) {
            // createTriPoly accepts only existing corner ids and the mesh has no way to remove a
            // vertex, so each lookup finds its vertex.
            const gstPoint &p = mesh_->getVertex(poly.vertex_ids[k])->position_mm;
            tri.corner[k] = world_from_local.apply({p.x, p.y, p.z});
        }
        const Vec3 n =
            voxhaptics::cross(tri.corner[2] - tri.corner[0], tri.corner[1] - tri.corner[0]);
        // Only an exact zero is dropped; nearly collinear corners still produce a triangle.
        if (voxhaptics::length(n) == 0.0)
            return; // corners in a line: no surface
        tri.front_normal = voxhaptics::normalized(n);
        for (int a = 0; a < 3; ++a) {
            tri.bounds_min_mm[a] = std::min({tri.corner[0][a], tri.corner[1][a], tri.corner[2][a]});
            tri.bounds_max_mm[a] = std::max({tri.corner[0][a], tri.corner[1][a], tri.corner[2][a]});
        }
        out.push_back(tri);
    });
}
