/*
 * Holds a box's three extents under the scene-graph lock and turns them into one world-space
 * collision box when the scene republishes the shape. The setters go through setExtent, which
 * cleans the value and signals a geometry change only when the stored size really differs.
 * appendPrimitives builds the box with its world-to-local transform and a world-aligned bounding
 * box taken from its eight corners.
 */
#include "haptics/gstCube.h"

#include <algorithm>
#include <cmath>

#include "haptics/internal/CollisionPrimitive.h"
#include "haptics/internal/SceneGraphLock.h"

using voxhaptics::Affine3;
using voxhaptics::CollisionPrimitive;
using voxhaptics::SceneGraphGuard;
using voxhaptics::sceneGraphMutex;
using voxhaptics::Vec3;

gstCube::gstCube() = default;

void gstCube::setWidth(double width_mm) { setExtent(0, width_mm); }
void gstCube::setHeight(double height_mm) { setExtent(1, height_mm); }
void gstCube::setLength(double length_mm) { setExtent(2, length_mm); }

double gstCube::getWidth() const
{
    SceneGraphGuard lock(sceneGraphMutex());
    return size_mm_[0];
}
double gstCube::getHeight() const
{
    SceneGraphGuard lock(sceneGraphMutex());
    return size_mm_[1];
}
double gstCube::getLength() const
{
    SceneGraphGuard lock(sceneGraphMutex());
    return size_mm_[2];
}

void gstCube::setExtent(int axis, double size_mm)
{
    SceneGraphGuard lock(sceneGraphMutex());
    // NaN, infinities and negative sizes all become zero, which leaves the cube untouchable
    // instead of giving the collision code an unusable size.
    if (!std::isfinite(size_mm) || size_mm < 0.0)
        size_mm = 0.0;
    // Writing the same value again changes nothing, so geometryChangedLocked is skipped and no
    // republish follows.
    if (size_mm_[axis] == size_mm)
        return;
    size_mm_[axis] = size_mm;
    geometryChangedLocked();
}

void gstCube::appendPrimitives(const Affine3 &world_from_local,
                               std::vector<CollisionPrimitive> &out) const
{
    // If any extent is zero, no box is emitted, so a new cube cannot be felt until all three
    // extents are set.
    if (size_mm_[0] <= 0.0 || size_mm_[1] <= 0.0 || size_mm_[2] <= 0.0)
        return;
    CollisionPrimitive box;
    box.kind = CollisionPrimitive::Kind::Box;
    box.shape_id = getShapeId();
    box.half_extent_mm = {size_mm_[0] / 2, size_mm_[1] / 2, size_mm_[2] / 2};
    if (!world_from_local.inverse(box.local_from_world))
        return; // squashed flat: nothing left to touch
    const Vec3 &h = box.half_extent_mm;
    box.bounds_min_mm = {1e300, 1e300, 1e300};
    box.bounds_max_mm = {-1e300, -1e300, -1e300};
    // Bits 0, 1 and 2 of corner choose the sign on x, y and z. For example, corner 5 (binary 101)
    // is (+h.x, -h.y, +h.z). The min and max of the eight transformed corners enclose the box
    // under any affine placement.
    for (int corner = 0; corner < 8; ++corner) {
        const Vec3 local{corner & 1 ? h.x : -h.x, corner & 2 ? h.y : -h.y, corner & 4 ? h.z : -h.z};
        const Vec3 w = world_from_local.apply(local);
        for (int a = 0; a < 3; ++a) {
            box.bounds_min_mm[a] = std::min(box.bounds_min_mm[a], w[a]);
            box.bounds_max_mm[a] = std::max(box.bounds_max_mm[a], w[a]);
        }
    }
    out.push_back(box);
}
