#pragma once
#include "haptics/internal/SurfaceMaterial.h"
#include "haptics/internal/Vec3.h"

namespace voxhaptics {

// Force on the stylus from the spring (and damper) between the proxy and the
// tip. The damper acts on the rate of stretch, so it resists pressing in and
// springing back alike; the result never pulls the tip into a surface.
//
// A spring sampled at period T and held between samples returns up to k*T/2
// of damping's worth of energy (Colgate's bound), so the damping used is never
// below kMinDampingPerStiffnessPeriod * k * T. That keeps a 1 N/mm wall from
// pushing the stylus out faster than it came in.
class ProxyCoupling {
  public:
    static constexpr double kMinDampingPerStiffnessPeriod = 0.75;

    ProxyCoupling(const SurfaceMaterial &material, double period_s);
    Vec3 force_n(const Vec3 &proxy_mm, const Vec3 &tip_mm);
    void reset() { have_previous_ = false; }
    double effectiveDamping_n_s_per_mm() const { return damping_n_s_per_mm_; }

  private:
    double stiffness_n_per_mm_;
    double damping_n_s_per_mm_;
    double period_s_;
    Vec3 previous_stretch_mm_;
    bool have_previous_ = false;
};

} // namespace voxhaptics
