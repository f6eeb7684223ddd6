#include "haptics/internal/ForceSafetyGate.h"

#include <cmath>

namespace voxhaptics {

Vec3 ForceSafetyGate::apply(const Vec3 &desired_n, std::int64_t lateness_ns,
                            bool device_answered) {
    if (lateness_ns > limits_.late_limit_ns) {
        late_ticks_.store(late_ticks_.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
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
    if (!std::isfinite(desired_n.x) || !std::isfinite(desired_n.y) ||
        !std::isfinite(desired_n.z)) {
        restartRamp();
        return {};
    }
    double scale = 1.0;
    if (ramp_tick_ < limits_.ramp_ticks) {
        scale = double(ramp_tick_) / double(limits_.ramp_ticks);
        ++ramp_tick_;
    }
    Vec3 f = desired_n * scale;
    const double magnitude = length(f);
    if (magnitude > limits_.max_force_n)
        f = f * (limits_.max_force_n / magnitude);
    return f;
}

} // namespace voxhaptics
