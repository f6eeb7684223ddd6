#pragma once
#include "haptics/internal/SurfaceMaterial.h"
#include "haptics/internal/Vec3.h"

namespace voxhaptics {

// Force on the stylus from the spring (and damper) between the proxy and the
// tip. The damper acts on the rate of stretch, so it resists pressing in and
// springing back alike; the result never pulls the tip into a surface.
//
// A spring sampled every T and held between samples acts as if it lagged the
// tip by T/2, and a device that applies a force one tick after the sample it
// came from adds T more: in a bounce the wall then hands back about
// 1.5 * k * T worth of damping as energy. The damping used is never below
// kMinDampingPerStiffnessPeriod * k * T, which pays that back with a margin,
// so a bouncing contact loses energy. The spring's own pull is held to the
// device's maximum force before the damper is added: a hard hit, whose spring
// force would pass the maximum, still meets the damper on the way back out
// (clamping the sum instead would drop the damping exactly then).
// That holds while the bounce is slow
// against the tick (k * T^2 / m up to about 0.025, m the moving mass: 40 g
// per N/mm at 1 kHz); a lighter arm, or a stiffer wall, is not covered. It is
// not passivity against every hand either: that needs the device's own
// damping above k * T / 2 plus this virtual damping (Colgate), which an arm
// built for low friction does not have. See docs/haptics.md.
class ProxyCoupling {
  public:
    static constexpr double kMinDampingPerStiffnessPeriod = 2.0;

    // `min_damping_per_stiffness_period` is for tests that show why the
    // minimum is what it is.
    ProxyCoupling(const SurfaceMaterial &material, double period_s, double max_force_n,
                  double min_damping_per_stiffness_period = kMinDampingPerStiffnessPeriod);
    Vec3 force_n(const Vec3 &proxy_mm, const Vec3 &tip_mm);
    void reset() { have_previous_ = false; }
    double effectiveDamping_n_s_per_mm() const { return damping_n_s_per_mm_; }

  private:
    double stiffness_n_per_mm_;
    double max_force_n_;
    double damping_n_s_per_mm_;
    double period_s_;
    Vec3 previous_stretch_mm_;
    bool have_previous_ = false;
};

} // namespace voxhaptics
