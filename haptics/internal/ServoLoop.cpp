#include "haptics/internal/ServoLoop.h"

#include <algorithm>
#include <ctime>
#include <pthread.h>
#include <sched.h>
#include <sys/prctl.h>

namespace voxhaptics {

namespace {
constexpr std::int64_t kNsPerS = 1'000'000'000;
// Leave the very top priorities to the kernel's own threads.
constexpr int kFifoPriorityBelowMax = 10;

std::int64_t nowNs()
{
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return std::int64_t(ts.tv_sec) * kNsPerS + ts.tv_nsec;
}

void sleepUntil(std::int64_t deadline_ns)
{
    timespec ts{time_t(deadline_ns / kNsPerS), long(deadline_ns % kNsPerS)};
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &ts, nullptr) != 0) {
        // EINTR: sleep on to the same absolute deadline.
    }
}
} // namespace

void ServoLoop::start(ServoTick &tick, std::int64_t period_ns, bool want_realtime,
                      std::int64_t wake_early_ns)
{
    if (running_.load())
        return;
    timing_.reset();
    running_.store(true);
    thread_ = std::thread([this, &tick, period_ns, want_realtime, wake_early_ns] {
        body(tick, period_ns, want_realtime, wake_early_ns);
    });
}

void ServoLoop::stop()
{
    if (!thread_.joinable())
        return;
    running_.store(false);
    thread_.join();
}

void ServoLoop::body(ServoTick &tick, std::int64_t period_ns, bool want_realtime,
                     std::int64_t wake_early_ns)
{
    if (want_realtime) {
        sched_param param{};
        param.sched_priority = sched_get_priority_max(SCHED_FIFO) - kFifoPriorityBelowMax;
        // Without the privilege this fails with EPERM; the loop then runs at
        // normal priority, which the statistics report.
        realtime_.store(pthread_setschedparam(pthread_self(), SCHED_FIFO, &param) == 0);
    }
    // A normal-priority thread's sleeps may end up to its timer slack (50 us
    // by default) late; ask for the least. (SCHED_FIFO threads have none.)
    prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);
    // Waiting on the clock only pays at real-time priority: at normal
    // priority the thread would just be preempted while it waits.
    const std::int64_t early_ns =
        realtime_.load() ? std::clamp<std::int64_t>(wake_early_ns, 0, period_ns / 2) : 0;
    tick.restart();
    std::int64_t deadline = nowNs() + period_ns;
    std::int64_t previous_start = -1;
    while (running_.load(std::memory_order_relaxed)) {
        sleepUntil(deadline - early_ns);
        std::int64_t start = nowNs();
        while (start < deadline)
            start = nowNs();
        // Late: woken after the deadline, or so long after the previous tick
        // (a stalled tick, after which the missed deadlines were skipped) that
        // the force on the device is stale either way.
        std::int64_t lateness_ns = start - deadline;
        if (previous_start >= 0) {
            timing_.recordInterval(start - previous_start);
            lateness_ns = std::max(lateness_ns, start - previous_start - period_ns);
        }
        previous_start = start;

        tick.run(lateness_ns);
        timing_.countTick();

        deadline += period_ns;
        const std::int64_t end = nowNs();
        if (end > deadline) {
            timing_.countOverrun();
            while (deadline < end)
                deadline += period_ns;
        }
    }
    tick.sendZeroForce();
}

} // namespace voxhaptics
