// Barriers for the display threads.
//
// The barrier's state word holds the current round and the number of threads
// waiting in it. An arrival adds itself to the count with one compare-and-swap;
// the n-th arrival instead clears the count and advances the round, which
// releases all waiters of that round at once. A thread that comes straight
// back is counted in the new round and waits for the round after it, so it can
// neither overtake the threads still leaving nor be counted with them.
// (Letting the waiters go one at a time behind a mutex, with a hand-shake per
// waiter, gives the same guarantees but costs two context switches per waiter
// and stalls everyone when the mutex holder is preempted: several times a
// pthread barrier when there are more threads than cores.)
//
// Waiters spin briefly before sleeping on the round when every thread of the
// barrier can have a core of its own; otherwise spinning only steals time
// from the threads still to arrive.
#include "core/ipc_internal.h"

#include <algorithm>
#include <cstdint>

namespace {

constexpr int kSpinInitial = 400; // pause instructions, some 20-40 ns each
constexpr int kSpinMin = 64;
constexpr int kSpinMax = 2000;
// Every so many waits spin the full budget once: a budget that shrank while
// the other threads were busy elsewhere must be able to grow back, or a
// barrier would sleep on every round from then on.
constexpr unsigned kProbeEvery = 16;

inline uint32_t roundOf(uint64_t state) { return static_cast<uint32_t>(state >> 32); }
inline uint32_t waitingOf(uint64_t state) { return static_cast<uint32_t>(state); }
inline uint64_t stateOf(uint32_t round, uint32_t waiting)
{
    return static_cast<uint64_t>(round) << 32 | waiting;
}

// The round half of the state word, on which the waiters sleep.
inline uint32_t *roundWord(ZOZO_BARRIER_ST *b)
{
    static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__,
                  "the round is the upper half of state");
    return reinterpret_cast<uint32_t *>(&b->state) + 1;
}

inline uint64_t loadState(ZOZO_BARRIER_ST *b)
{
    return __atomic_load_n(&b->state, __ATOMIC_SEQ_CST);
}

// Spins, then sleeps, until the round moves on from `seen`.
void awaitRound(ZOZO_BARRIER_ST *b, uint32_t seen, int n)
{
    if (n <= zozo::ipc::onlineCpus()) {
        static thread_local unsigned waits = 0;
        int budget =
            ++waits % kProbeEvery == 0 ? kSpinMax : __atomic_load_n(&b->spin, __ATOMIC_RELAXED);
        int i = 0;
        for (; i < budget && roundOf(loadState(b)) == seen; ++i)
            zozo::ipc::cpuRelax();
        // Drift towards twice what the waits need; halve after a spin in vain.
        int next = i < budget ? std::min(kSpinMax, (budget + 2 * i) / 2 + kSpinMin)
                              : std::max(kSpinMin, budget / 2);
        __atomic_store_n(&b->spin, next, __ATOMIC_RELAXED);
    }
    while (roundOf(loadState(b)) == seen) {
        __atomic_add_fetch(&b->sleepers, 1u, __ATOMIC_SEQ_CST);
        zozo::ipc::futexWait(roundWord(b), seen);
        __atomic_sub_fetch(&b->sleepers, 1u, __ATOMIC_SEQ_CST);
    }
}

void wakeRound(ZOZO_BARRIER_ST *b)
{
    if (__atomic_load_n(&b->sleepers, __ATOMIC_SEQ_CST) > 0)
        zozo::ipc::futexWakeAll(roundWord(b));
}

} // namespace

extern "C" {

ZOZO_BARRIER_ST *ZOZOipcNewBarrier(ZOZO_ST *zozo)
{
    auto *b = static_cast<ZOZO_BARRIER_ST *>(ZOZOipcCalloc(zozo, 1, sizeof(ZOZO_BARRIER_ST)));
    if (b == nullptr)
        return nullptr;
    b->state = 0;
    b->sleepers = 0;
    b->spin = kSpinInitial;
    return b;
}

// A barrier owns no semaphores; its record stays in the arena.
void ZOZOipcFreeBarrier(ZOZO_ST *, ZOZO_BARRIER_ST *) {}

void ZOZOipcBarrier(ZOZO_ST *, ZOZO_BARRIER_ST *barrier, int n)
{
    if (barrier == nullptr)
        return;
    uint64_t state = loadState(barrier);
    for (;;) {
        uint32_t arrived = waitingOf(state) + 1;
        bool last = static_cast<int64_t>(arrived) >= n;
        uint64_t next = last ? stateOf(roundOf(state) + 1, 0) : stateOf(roundOf(state), arrived);
        if (__atomic_compare_exchange_n(&barrier->state, &state, next, true, __ATOMIC_SEQ_CST,
                                        __ATOMIC_SEQ_CST)) {
            if (last)
                wakeRound(barrier);
            else
                awaitRound(barrier, roundOf(state), n);
            return;
        }
    }
}

void ZOZOipcBreakBarrier(ZOZO_ST *, ZOZO_BARRIER_ST *barrier)
{
    if (barrier == nullptr)
        return;
    uint64_t state = loadState(barrier);
    while (waitingOf(state) > 0) {
        if (__atomic_compare_exchange_n(&barrier->state, &state, stateOf(roundOf(state) + 1, 0),
                                        true, __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST)) {
            wakeRound(barrier);
            return;
        }
    }
}

} // extern "C"
