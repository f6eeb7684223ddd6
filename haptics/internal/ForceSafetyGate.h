#pragma once
#include <atomic>
#include <cstdint>

#include "haptics/internal/Vec3.h"

namespace voxhaptics {

// The one place where a force is allowed to reach the device. Every force
// passes through apply(): zero on a late tick, a silent device or a
// non-finite value, clamped to the device's maximum, and ramped up from zero
// afterwards instead of jumping back (force and ceiling alike).
//
// Two ramps: the long one at a start and after an outage (the device or its
// driver gone for longer than the outage limit: the hand may be anywhere by
// now), and a short one after a brief fault (one late tick, a few silent
// ones), so a busy machine does not leave the walls soft for half a second
// after every hiccup.
class ForceSafetyGate {
  public:
    struct Limits {
        double max_force_n = 3.3;
        std::int64_t late_limit_ns = 2'000'000;
        int ramp_ticks = 500;        // at a start and after an outage
        int recovery_ramp_ticks = 5; // after a brief fault
        int silent_limit_ticks = 5;  // silent ticks bridged with the last sample
        std::int64_t period_ns = 1'000'000;
        // Zero force for longer than this (late ticks counted with their
        // lateness) is an outage: a start follows it.
        std::int64_t outage_limit_ns = 100'000'000;
    };

    explicit ForceSafetyGate(const Limits &limits) : limits_(limits) {}

    Vec3 apply(const Vec3 &desired_n, std::int64_t lateness_ns, bool device_answered);
    // The long ramp again from zero (a start).
    void restartRamp()
    {
        startup_tick_ = 0;
        recovery_tick_ = limits_.recovery_ramp_ticks;
    }

    std::uint64_t lateTicks() const { return late_ticks_.load(std::memory_order_relaxed); }
    std::uint64_t silentTicks() const
    {
        return silent_ticks_total_.load(std::memory_order_relaxed);
    }
    bool ramping() const
    {
        return startup_tick_ < limits_.ramp_ticks || recovery_tick_ < limits_.recovery_ramp_ticks;
    }

  private:
    Limits limits_;
    // State of the thread running ticks.
    int startup_tick_ = 0;
    int recovery_tick_ = 0;
    int silent_run_ = 0;
    std::int64_t zero_run_ns_ = 0; // time since a fault first sent zero
    // Written by the thread running ticks, read by anyone (statistics).
    std::atomic<std::uint64_t> late_ticks_{0};
    std::atomic<std::uint64_t> silent_ticks_total_{0};
};

} // namespace voxhaptics
