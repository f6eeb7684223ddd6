// Barriers for the display threads. The last thread to arrive keeps the
// barrier's mutex until it has let every waiter go, one at a time, each
// waiter confirming through the release lock that it has left; so a thread
// that comes straight back to the barrier can neither overtake the ones still
// leaving nor be counted with them.
#include "core/ipc_internal.h"

extern "C" {

ZOZO_BARRIER_ST *ZOZOipcNewBarrier(ZOZO_ST *zozo)
{
    auto *b = static_cast<ZOZO_BARRIER_ST *>(ZOZOipcCalloc(zozo, 1, sizeof(ZOZO_BARRIER_ST)));
    if (b == nullptr)
        return nullptr;
    b->mutex = ZOZOipcNewLock();
    b->sema = ZOZOipcNewSema(zozo, 0);
    b->release = ZOZOipcNewLock();
    b->count = 0;
    return b;
}

void ZOZOipcFreeBarrier(ZOZO_ST *zozo, ZOZO_BARRIER_ST *barrier)
{
    if (barrier == nullptr)
        return;
    ZOZOipcFreeLock(zozo, barrier->mutex);
    ZOZOipcFreeSema(zozo, barrier->sema);
    ZOZOipcFreeLock(zozo, barrier->release);
}

// Lets `waiters` threads blocked on the barrier's semaphore go, one at a
// time. Called with the mutex held.
static void releaseWaiters(ZOZO_ST *zozo, ZOZO_BARRIER_ST *b, int waiters)
{
    ZOZOipcSetLock(zozo, b->release);
    for (int i = 0; i < waiters; ++i) {
        ZOZOipcVSema(zozo, b->sema);
        ZOZOipcSetLock(zozo, b->release); // until the woken thread has left
    }
    ZOZOipcUnsetLock(zozo, b->release);
}

void ZOZOipcBarrier(ZOZO_ST *zozo, ZOZO_BARRIER_ST *barrier, int n)
{
    if (barrier == nullptr)
        return;
    ZOZOipcSetLock(zozo, barrier->mutex);
    int waiting = barrier->count;
    barrier->count = waiting + 1;
    if (barrier->count < n) {
        ZOZOipcUnsetLock(zozo, barrier->mutex);
        ZOZOipcPSema(zozo, barrier->sema);
        ZOZOipcUnsetLock(zozo, barrier->release);
        return;
    }
    barrier->count = 0;
    releaseWaiters(zozo, barrier, waiting);
    ZOZOipcUnsetLock(zozo, barrier->mutex);
}

void ZOZOipcBreakBarrier(ZOZO_ST *zozo, ZOZO_BARRIER_ST *barrier)
{
    if (barrier == nullptr)
        return;
    ZOZOipcSetLock(zozo, barrier->mutex);
    int waiting = barrier->count;
    barrier->count = 0;
    releaseWaiters(zozo, barrier, waiting);
    ZOZOipcUnsetLock(zozo, barrier->mutex);
}

} // extern "C"
