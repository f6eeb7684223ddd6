// Barriers for the display threads.
//
// Every arrival is counted under the barrier's mutex together with the round
// it belongs to. The n-th arrival resets the count and advances the round,
// which releases all waiters of that round at once. A thread that comes
// straight back is counted in the new round and waits for the round after it,
// so it can neither overtake the threads still leaving nor be counted with
// them. (Letting the waiters go one at a time with a hand-shake gives the same
// guarantees but costs two context switches per waiter, several times a
// pthread barrier when there are more threads than cores.)
//
// Waiters spin briefly before sleeping on the round word when every thread of
// the barrier can have a core of its own; otherwise spinning only steals time
// from the threads still to arrive.
#include "core/ipc_internal.h"

#include <algorithm>

namespace {

constexpr int kSpinInitial = 100; // pause instructions, some 20 ns each
constexpr int kSpinMin = 8;
constexpr int kSpinMax = 400;

// The record lives in shared memory; its words are accessed atomically so
// that waiters may read them without the mutex.
template <class T>
T load(const T *word)
{
    return __atomic_load_n(word, __ATOMIC_SEQ_CST);
}
template <class T>
void store(T *word, T value)
{
    __atomic_store_n(word, value, __ATOMIC_SEQ_CST);
}

// Spins, then sleeps, until the round moves on from `seen`.
void awaitRound(ZOZO_BARRIER_ST *b, unsigned seen, int n)
{
    if (n <= zozo::ipc::onlineCpus()) {
        int budget = __atomic_load_n(&b->spin, __ATOMIC_RELAXED);
        int i = 0;
        for (; i < budget && load(&b->round) == seen; ++i)
            zozo::ipc::cpuRelax();
        // Drift towards twice what the waits need; halve after a spin in vain.
        int next = i < budget ? std::min(kSpinMax, (budget + 2 * i) / 2 + kSpinMin) : std::max(kSpinMin, budget / 2);
        __atomic_store_n(&b->spin, next, __ATOMIC_RELAXED);
    }
    while (load(&b->round) == seen) {
        __atomic_add_fetch(&b->sleepers, 1u, __ATOMIC_SEQ_CST);
        zozo::ipc::futexWait(&b->round, seen);
        __atomic_sub_fetch(&b->sleepers, 1u, __ATOMIC_SEQ_CST);
    }
}

// Ends the current round: everyone counted in it leaves. The round advances
// under the mutex; the wake-up is left until after it is released, so that
// the woken threads do not run straight into a held mutex.
void finishRound(ZOZO_ST *zozo, ZOZO_BARRIER_ST *b)
{
    store(&b->count, 0);
    store(&b->round, load(&b->round) + 1);
    ZOZOipcUnsetLock(zozo, b->mutex);
    if (load(&b->sleepers) > 0)
        zozo::ipc::futexWakeAll(&b->round);
}

} // namespace

extern "C" {

ZOZO_BARRIER_ST *ZOZOipcNewBarrier(ZOZO_ST *zozo)
{
    auto *b = static_cast<ZOZO_BARRIER_ST *>(ZOZOipcCalloc(zozo, 1, sizeof(ZOZO_BARRIER_ST)));
    if (b == nullptr)
        return nullptr;
    b->mutex = ZOZOipcNewLock();
    b->count = 0;
    b->round = 0;
    b->sleepers = 0;
    b->spin = kSpinInitial;
    return b;
}

void ZOZOipcFreeBarrier(ZOZO_ST *zozo, ZOZO_BARRIER_ST *barrier)
{
    if (barrier != nullptr)
        ZOZOipcFreeLock(zozo, barrier->mutex);
}

void ZOZOipcBarrier(ZOZO_ST *zozo, ZOZO_BARRIER_ST *barrier, int n)
{
    if (barrier == nullptr)
        return;
    ZOZOipcSetLock(zozo, barrier->mutex);
    int arrived = load(&barrier->count) + 1;
    if (arrived >= n) {
        finishRound(zozo, barrier);
        return;
    }
    store(&barrier->count, arrived);
    unsigned round = load(&barrier->round);
    ZOZOipcUnsetLock(zozo, barrier->mutex);
    awaitRound(barrier, round, n);
}

void ZOZOipcBreakBarrier(ZOZO_ST *zozo, ZOZO_BARRIER_ST *barrier)
{
    if (barrier == nullptr)
        return;
    ZOZOipcSetLock(zozo, barrier->mutex);
    if (load(&barrier->count) > 0)
        finishRound(zozo, barrier);
    else
        ZOZOipcUnsetLock(zozo, barrier->mutex);
}

} // extern "C"
