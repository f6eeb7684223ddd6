#include "haptics/internal/ForceSafetyGate.h"

#include <algorithm>
#include <cmath>

namespace voxhaptics {

Vec3 ForceSafetyGate::apply(const Vec3 &desired_n, std::int64_t lateness_ns, bool device_answered)
{
    if (lateness_ns > limits_.late_limit_ns) {
        late_ticks_.store(late_ticks_.load(std::memory_order_relaxed) + 1,
                          std::memory_order_relaxed);
        restartRamp();
        return {};
    }
    if (!device_answered) {
        silent_ticks_total_.store(silent_ticks_total_.load(std::memory_order_relaxed) + 1,
                                  std::memory_order_relaxed);
        if (++silent_run_ > limits_.silent_limit_ticks) {
            restartRamp();
            return {};
        }
    } else {
        silent_run_ = 0;
    }
    if (!std::isfinite(desired_n.x) || !std::isfinite(desired_n.y) || !std::isfinite(desired_n.z)) {
        restartRamp();
        return {};
    }
    double scale = 1.0;
    if (ramp_tick_ < limits_.ramp_ticks) {
        scale = double(ramp_tick_) / double(limits_.ramp_ticks);
        ++ramp_tick_;
    }
    Vec3 f = desired_n * scale;
    // Magnitude taken on the vector scaled by its largest component, so a
    // huge but finite force is clamped, not overflowed into a zero.
    const double largest = std::max({std::fabs(f.x), std::fabs(f.y), std::fabs(f.z)});
    if (largest > 0.0) {
        const Vec3 unit_ish = f * (1.0 / largest);
        const double len = length(unit_ish);
        if (largest * len > limits_.max_force_n)
            f = unit_ish * (limits_.max_force_n / len);
    }
    return f;
}

} // namespace voxhaptics
