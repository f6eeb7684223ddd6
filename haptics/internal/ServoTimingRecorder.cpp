/*
 * Collects servo tick intervals into a microsecond histogram with an overflow bin, together with
 * tick and overrun counts and the longest interval. On demand it turns them into the percentile
 * statistics that ServoLoopStats carries.
 */
#include "haptics/internal/ServoTimingRecorder.h"

#include <ostream>

namespace voxhaptics {

void ServoTimingRecorder::reset()
{
    for (auto &b : bins_)
        b.store(0, std::memory_order_relaxed);
    ticks_.store(0, std::memory_order_relaxed);
    overruns_.store(0, std::memory_order_relaxed);
    max_interval_ns_.store(0, std::memory_order_relaxed);
}

void ServoTimingRecorder::recordInterval(std::int64_t interval_ns)
{
    // Intervals are binned by whole microseconds, so 1 042 300 ns goes to bin 1042. Anything from
    // kBinCount us upward lands in the last bin.
    std::int64_t bin = interval_ns / 1000;
    if (bin < 0)
        bin = 0;
    if (bin > kBinCount)
        bin = kBinCount;
    auto &slot = bins_[std::size_t(bin)];
    // A plain load and store is enough instead of fetch_add, because only the servo thread writes.
    slot.store(slot.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
    if (interval_ns > max_interval_ns_.load(std::memory_order_relaxed))
        max_interval_ns_.store(interval_ns, std::memory_order_relaxed);
}

ServoLoopStats ServoTimingRecorder::summary() const
{
    ServoLoopStats s;
    s.ticks = ticks_.load(std::memory_order_relaxed);
    s.overruns = overruns_.load(std::memory_order_relaxed);
    s.interval_max_us = double(max_interval_ns_.load(std::memory_order_relaxed)) / 1000.0;
    // Counts are copied once, so the total and every percentile walk agree even while the servo
    // thread keeps recording.
    std::uint64_t counts[kBinCount + 1];
    std::uint64_t total = 0, within = 0;
    for (int i = 0; i <= kBinCount; ++i) {
        counts[i] = bins_[std::size_t(i)].load(std::memory_order_relaxed);
        total += counts[i];
        // Bins below 1050 hold the intervals shorter than 1.05 ms.
        if (i < 1050)
            within += counts[i];
    }
    if (total == 0)
        return s;
    s.fraction_within_1050_us = double(within) / double(total);
    auto percentile = [&](double q) {
        // Nearest rank on the copy: 1000 intervals at q = 0.99 give rank 989. The first bin whose
        // running count exceeds 989 holds the 990th shortest interval and is reported at its
        // centre.
        const std::uint64_t rank = std::uint64_t(q * double(total - 1));
        std::uint64_t seen = 0;
        for (int i = 0; i <= kBinCount; ++i) {
            seen += counts[i];
            if (seen > rank)
                return double(i) + 0.5; // bin centre
        }
        return double(kBinCount);
    };
    s.interval_p50_us = percentile(0.50);
    s.interval_p99_us = percentile(0.99);
    s.interval_p999_us = percentile(0.999);
    return s;
}

void printServoLoopStats(std::ostream &out, const ServoLoopStats &s)
{
    out << "haptic servo loop: " << s.ticks << " ticks, " << s.overruns << " overruns, "
        << s.late_ticks << " late (zero force), " << s.silent_ticks << " without device answer, "
        << s.dropped_events << " dropped events\n"
        << "haptic servo loop: interval p50 " << s.interval_p50_us << " us, p99 "
        << s.interval_p99_us << " us, p99.9 " << s.interval_p999_us << " us, max "
        << s.interval_max_us << " us, " << s.fraction_within_1050_us * 100.0
        << " % within 1.05 ms, " << (s.realtime_priority ? "SCHED_FIFO" : "normal priority")
        << "\n";
    out.flush();
}

} // namespace voxhaptics
