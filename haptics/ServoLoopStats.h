#pragma once
#include <cstdint>
#include <iosfwd>

namespace voxhaptics {

// Timing of the servo loop since it was started, as seen by the caller of
// gstScene::getServoLoopStats(). Intervals are between consecutive tick starts.
struct ServoLoopStats {
    std::uint64_t ticks = 0;
    std::uint64_t overruns = 0;     // ticks whose work ran past the next deadline
    std::uint64_t late_ticks = 0;   // started more than the late limit after deadline: zero force
    std::uint64_t silent_ticks = 0; // the device gave no fresh sample
    std::uint64_t dropped_events = 0;
    double interval_p50_us = 0.0;
    double interval_p99_us = 0.0;
    double interval_p999_us = 0.0;
    double interval_max_us = 0.0;
    double fraction_within_1050_us = 0.0; // share of intervals <= 1.05 ms
    bool realtime_priority = false;       // SCHED_FIFO was granted
};

void printServoLoopStats(std::ostream &out, const ServoLoopStats &stats);

} // namespace voxhaptics
