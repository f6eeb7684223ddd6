#pragma once
#include <atomic>
#include <cstdint>

#include "haptics/internal/Vec3.h"

namespace voxhaptics {

// The one place where a force is allowed to reach the device. Every force
// passes through apply(): zero on a late tick or a silent device, ramped up
// from zero after a start or a fault, clamped to the device's maximum, and
// zero if anything upstream produced a non-finite value.
class ForceSafetyGate {
  public:
    struct Limits {
        double max_force_n = 3.3;
        std::int64_t late_limit_ns = 2'000'000;
        int ramp_ticks = 500;
        int silent_limit_ticks = 5;
    };

    explicit ForceSafetyGate(const Limits &limits) : limits_(limits) {}

    Vec3 apply(const Vec3 &desired_n, std::int64_t lateness_ns, bool device_answered);
    void restartRamp() { ramp_tick_ = 0; }

    std::uint64_t lateTicks() const { return late_ticks_.load(std::memory_order_relaxed); }
    std::uint64_t silentTicks() const
    {
        return silent_ticks_total_.load(std::memory_order_relaxed);
    }
    bool ramping() const { return ramp_tick_ < limits_.ramp_ticks; }

  private:
    Limits limits_;
    int ramp_tick_ = 0;
    int silent_run_ = 0;
    // Written by the thread running ticks, read by anyone (statistics).
    std::atomic<std::uint64_t> late_ticks_{0};
    std::atomic<std::uint64_t> silent_ticks_total_{0};
};

} // namespace voxhaptics
