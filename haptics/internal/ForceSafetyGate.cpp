#include "haptics/internal/ForceSafetyGate.h"

#include <algorithm>
#include <cmath>

namespace voxhaptics {

namespace {
void bump(std::atomic<std::uint64_t> &counter)
{
    counter.store(counter.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
}

// Share of the force let through at `tick` of a ramp of `length` ticks.
double rampScale(int tick, int length) { return length <= 0 ? 1.0 : double(tick) / length; }
} // namespace

Vec3 ForceSafetyGate::apply(const Vec3 &desired_n, std::int64_t lateness_ns, bool device_answered)
{
    bool fault = false;
    if (lateness_ns > limits_.late_limit_ns) {
        bump(late_ticks_);
        fault = true;
    }
    if (!device_answered) {
        bump(silent_ticks_total_);
        fault = fault || ++silent_run_ > limits_.silent_limit_ticks;
    } else {
        silent_run_ = 0;
    }
    if (!std::isfinite(desired_n.x) || !std::isfinite(desired_n.y) || !std::isfinite(desired_n.z))
        fault = true;
    if (fault) {
        recovery_tick_ = 0;
        zero_run_ns_ += limits_.period_ns + std::max<std::int64_t>(lateness_ns, 0);
        if (zero_run_ns_ > limits_.outage_limit_ns)
            startup_tick_ = 0; // an outage: when it ends, start as at a start
        return {};
    }
    zero_run_ns_ = 0;

    const double scale = std::min(rampScale(startup_tick_, limits_.ramp_ticks),
                                  rampScale(recovery_tick_, limits_.recovery_ramp_ticks));
    startup_tick_ = std::min(startup_tick_ + 1, std::max(limits_.ramp_ticks, 0));
    recovery_tick_ = std::min(recovery_tick_ + 1, std::max(limits_.recovery_ramp_ticks, 0));
    // While ramping, both what the spring asks and the ceiling are scaled:
    // at ramp tick i of n at most i/n of the device's maximum goes out.
    Vec3 f = desired_n * scale;
    const double ceiling_n = limits_.max_force_n * scale;
    // Magnitude taken on the vector scaled by its largest component, so a
    // huge but finite force is clamped, not overflowed into a zero.
    const double largest = std::max({std::fabs(f.x), std::fabs(f.y), std::fabs(f.z)});
    if (largest > 0.0) {
        const Vec3 unit_ish = f * (1.0 / largest);
        const double len = length(unit_ish);
        if (largest * len > ceiling_n)
            f = unit_ish * (ceiling_n / len);
    }
    return f;
}

} // namespace voxhaptics
