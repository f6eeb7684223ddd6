/*
 * Computes the spring and damper force from the proxy-to-tip stretch, keeping the last stretch
 * between calls to derive its rate.
 */
#include "haptics/internal/ProxyCoupling.h"

#include <algorithm>

namespace voxhaptics {

// The damping floor is the factor times k times T; e.g. k 0.8 N/mm and T 0.001 s give at least
// 0.0016 N·s/mm, even when the material says 0.
ProxyCoupling::ProxyCoupling(const SurfaceMaterial &material, double period_s, double max_force_n,
                             double min_damping_per_stiffness_period)
    : stiffness_n_per_mm_(material.stiffness_n_per_mm), max_force_n_(max_force_n),
      damping_n_s_per_mm_(
          std::max(material.damping_n_s_per_mm,
                   min_damping_per_stiffness_period * material.stiffness_n_per_mm * period_s)),
      period_s_(period_s)
{
}

Vec3 ProxyCoupling::force_n(const Vec3 &proxy_mm, const Vec3 &tip_mm)
{
    const Vec3 stretch = proxy_mm - tip_mm;
    // The first call after construction or reset() gives zero rate instead of a jump from an
    // unknown stretch.
    const Vec3 rate =
        have_previous_ ? (stretch - previous_stretch_mm_) * (1.0 / period_s_) : Vec3{};
    previous_stretch_mm_ = stretch;
    have_previous_ = true;
    if (dot(stretch, stretch) == 0.0)
        return {};
    Vec3 spring = stretch * stiffness_n_per_mm_;
    const double spring_n = length(spring);
    if (spring_n > max_force_n_)
        spring = spring * (max_force_n_ / spring_n);
    Vec3 f = spring + rate * damping_n_s_per_mm_;
    if (dot(f, stretch) < 0.0)
        return {};
    return f;
}

} // namespace voxhaptics
