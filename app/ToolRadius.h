// The tool's radius, in millimetres, stays within what carving can use: never
// below the smallest carve (the 1 mm cube, which a radius of 0.5 removes)
// and never beyond the block (a sphere as wide as the 32 mm block). Every
// place that takes a radius — the keys on the master, a cluster node drawing
// the master's tool, a site drawing another's — keeps it here, so that every
// node and site shows the same tool.
#ifndef VOXMOLD_TOOLRADIUS_H
#define VOXMOLD_TOOLRADIUS_H

#include <cmath>

namespace toolradius {

constexpr float kMin_mm = 0.5f;
constexpr float kMax_mm = 16.0f;

// A radius within [kMin_mm, kMax_mm]; what is not a number becomes the
// smallest tool.
inline float bounded(float radius_mm)
{
    if (std::isnan(radius_mm))
        return kMin_mm;
    return radius_mm < kMin_mm ? kMin_mm : radius_mm > kMax_mm ? kMax_mm : radius_mm;
}

} // namespace toolradius

#endif
