#pragma once
#include <atomic>
#include <cstdint>
#include <thread>

#include "haptics/internal/ServoTick.h"
#include "haptics/internal/ServoTimingRecorder.h"

namespace voxhaptics {

// The servo thread: runs a ServoTick every period on absolute deadlines
// (clock_nanosleep with TIMER_ABSTIME, so jitter never accumulates), at
// SCHED_FIFO priority when the system grants it. A tick that overruns skips
// the deadlines it missed instead of bursting to catch up.
class ServoLoop {
  public:
    ~ServoLoop() { stop(); }

    // Returns once the thread runs. With SCHED_FIFO granted and
    // wake_early_ns > 0 the thread wakes that much before each deadline and
    // waits out the rest on the clock: the kernel's wake-up jitter is then
    // absorbed instead of showing in the tick intervals (costs that share of
    // one core).
    void start(ServoTick &tick, std::int64_t period_ns, bool want_realtime,
               std::int64_t wake_early_ns = 0);
    void stop();
    bool running() const { return running_.load(); }
    bool realtime() const { return realtime_.load(); }
    const ServoTimingRecorder &timing() const { return timing_; }

  private:
    void body(ServoTick &tick, std::int64_t period_ns, bool want_realtime,
              std::int64_t wake_early_ns);

    std::thread thread_;                // started and joined by the owner
    std::atomic<bool> running_{false};  // set by start/stop; read by the servo thread
    std::atomic<bool> realtime_{false}; // written by the servo thread
    ServoTimingRecorder timing_;
};

} // namespace voxhaptics
