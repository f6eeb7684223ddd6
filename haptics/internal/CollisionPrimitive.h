#pragma once
#include <cstdint>

#include "haptics/internal/Affine3.h"

namespace voxhaptics {

// One touchable surface piece in world coordinates (mm). Immutable once
// published: made by the writer thread under the scene-graph lock, read by the
// servo thread, freed by the writer only when no snapshot in use refers to it.
struct CollisionPrimitive {
    enum class Kind : std::uint8_t { Box, Triangle };
    enum Side : std::uint8_t { kFront = 1, kBack = 2 };

    Kind kind = Kind::Box;
    std::uint8_t touchable_sides = kFront; // triangles only
    std::uint32_t shape_id = 0;            // gstShape the piece belongs to
    Vec3 bounds_min_mm, bounds_max_mm;     // world-space bounding box

    // Box: solid, centred on its local origin.
    Affine3 local_from_world;
    Vec3 half_extent_mm;

    // Triangle: corners and the unit normal of its front side.
    Vec3 corner[3];
    Vec3 front_normal;
};

} // namespace voxhaptics
