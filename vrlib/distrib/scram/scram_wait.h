// Sleeping on words of the Scramnet block. The block is shared memory, so a
// waiter sleeps on the word itself (a futex shared between processes) and the
// writer wakes it; a waiter first spins a little, because the other side of a
// hand-over on another core usually answers within microseconds.
#ifndef ZOZO_DISTRIB_SCRAM_WAIT_H
#define ZOZO_DISTRIB_SCRAM_WAIT_H

#include <chrono>
#include <cstdint>

namespace zozo::scram {

using Clock = std::chrono::steady_clock;

// Pause instructions a waiter spins before it sleeps: a few microseconds.
constexpr int kSpinRounds = 200;
// A sleeper looks at the clock (and at its peer) at least this often.
constexpr std::chrono::milliseconds kSleepSlice{20};

inline uint32_t loadAcquire(const uint32_t *word)
{
    return __atomic_load_n(word, __ATOMIC_ACQUIRE);
}
inline void storeRelease(uint32_t *word, uint32_t value)
{
    __atomic_store_n(word, value, __ATOMIC_RELEASE);
}

void cpuPause();
// Whether no thread of the machine waits for a core: fewer runnable threads
// than online cores, or as many (/proc/loadavg, looked at most every 20 ms
// by the process). Only then may a waiter keep its core instead of
// sleeping: under load it would take the core from the very peer it waits
// for.
bool coresToSpare();
// Sleeps while *word == expected, for at most `slice`; returns early when
// woken, when the word changes, or on a signal.
void sleepOnWord(const uint32_t *word, uint32_t expected, std::chrono::microseconds slice);
// Wakes up to `count` sleepers of the word (all when count < 1).
void wakeWord(const uint32_t *word, int count);

} // namespace zozo::scram

#endif
