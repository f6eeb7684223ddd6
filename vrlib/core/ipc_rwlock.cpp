// ZOZOLOCK, the applications' reader/writer lock: readers share it, the first
// reader shuts writers out and the last one lets them in. A steady stream of
// readers can starve a writer.
#include "core/ipc_internal.h"

extern "C" {

ZOZOLOCK ZOZONewLock(void)
{
    auto *lock = static_cast<ZOZO_LOCK_ST *>(ZOZOipcCalloc(ZOZOptr, 1, sizeof(ZOZO_LOCK_ST)));
    if (lock == nullptr)
        return nullptr;
    lock->mutex = ZOZOipcNewLock();
    if (lock->mutex == 0)
        return nullptr;
    lock->write = ZOZOipcNewLock();
    if (lock->write == 0) {
        ZOZOipcFreeLock(ZOZOptr, lock->mutex);
        return nullptr;
    }
    lock->readers = 0;
    return lock;
}

// The record itself stays in the shared arena, which never frees.
void ZOZOFreeLock(ZOZOLOCK lock)
{
    if (lock == nullptr)
        return;
    ZOZOipcFreeLock(ZOZOptr, lock->mutex);
    ZOZOipcFreeLock(ZOZOptr, lock->write);
}

void ZOZOSetReadLock(ZOZOLOCK lock)
{
    if (lock == nullptr)
        return;
    ZOZOipcSetLock(ZOZOptr, lock->mutex);
    if (++lock->readers == 1)
        ZOZOipcSetLock(ZOZOptr, lock->write);
    ZOZOipcUnsetLock(ZOZOptr, lock->mutex);
}

void ZOZOUnsetReadLock(ZOZOLOCK lock)
{
    if (lock == nullptr)
        return;
    ZOZOipcSetLock(ZOZOptr, lock->mutex);
    if (lock->readers > 0 && --lock->readers == 0)
        ZOZOipcUnsetLock(ZOZOptr, lock->write);
    ZOZOipcUnsetLock(ZOZOptr, lock->mutex);
}

void ZOZOSetWriteLock(ZOZOLOCK lock)
{
    if (lock != nullptr)
        ZOZOipcSetLock(ZOZOptr, lock->write);
}

void ZOZOUnsetWriteLock(ZOZOLOCK lock)
{
    if (lock != nullptr)
        ZOZOipcUnsetLock(ZOZOptr, lock->write);
}

} // extern "C"
