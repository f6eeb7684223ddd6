#pragma once
#include <array>
#include <atomic>
#include <cstdint>

#include "haptics/ServoLoopStats.h"

namespace voxhaptics {

// Histogram of tick intervals at 1 us resolution up to 5 ms. Written by the
// servo thread (relaxed atomics, one writer), read at any time by others.
class ServoTimingRecorder {
  public:
    static constexpr int kBinCount = 5000;

    void reset();
    void recordInterval(std::int64_t interval_ns);
    void countOverrun() { overruns_.fetch_add(1, std::memory_order_relaxed); }
    void countTick() { ticks_.fetch_add(1, std::memory_order_relaxed); }
    ServoLoopStats summary() const; // counters of the gate etc. are filled by the caller

  private:
    std::array<std::atomic<std::uint32_t>, kBinCount + 1> bins_{};
    std::atomic<std::uint64_t> ticks_{0};
    std::atomic<std::uint64_t> overruns_{0};
    std::atomic<std::int64_t> max_interval_ns_{0};
};

} // namespace voxhaptics
