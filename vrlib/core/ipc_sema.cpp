// Semaphores and IPC locks: the public face of the semaphore table, with the
// runtime's messages. Callers treat an id of 0 as "not created".
#include "core/ipc_internal.h"
#include "core/runtime.h"

#include <cerrno>
#include <cstdio>

using zozo::ipc::SemaResult;

namespace {

int create(const char *function, int initial)
{
    SemaResult why;
    int id = zozo::ipc::semaCreate(initial, &why);
    if (id != 0)
        return id;
    int e = errno;
    if (why == SemaResult::Range) {
        ZOZOFPrintf(stderr, "VURE ERROR (%s): semctl SETVAL failed\n", function);
        errno = e;
        perror("semctl");
    } else {
        ZOZOFPrintf(stderr, "VURE ERROR (%s): semget failed\n", function);
        errno = e;
        perror("semget");
    }
    return 0;
}

// During shutdown semaphores are removed under waiting threads; those
// failures are expected and stay silent.
void reportSemop(const char *function, SemaResult r)
{
    if (r == SemaResult::Ok || ZOZOQuitRequested())
        return;
    int e = zozo::ipc::errnoOf(r);
    ZOZOFPrintf(stderr, "VURE ERROR (%s): semop failed (error: %d)\n", function, e);
    errno = e;
    perror("semop");
}

} // namespace

extern "C" {

int ZOZOipcNewSema(ZOZO_ST *, int initial) { return create("ZOZOipcNewSema", initial); }

void ZOZOipcFreeSema(ZOZO_ST *, int id) { zozo::ipc::semaDestroy(id); }

void ZOZOipcPSema(ZOZO_ST *, int id) { reportSemop("ZOZOipcPSema", zozo::ipc::semaP(id)); }

void ZOZOipcVSema(ZOZO_ST *, int id) { reportSemop("ZOZOipcVSema", zozo::ipc::semaV(id)); }

int ZOZOipcSemaVal(ZOZO_ST *, int id) { return zozo::ipc::semaValue(id); }

int ZOZOipcNewLock(void) { return create("ZOZOipcNewLock", 1); }

void ZOZOipcFreeLock(ZOZO_ST *, int id) { zozo::ipc::semaDestroy(id); }

// Failures of the lock operations are silent by design: a lock that vanished
// means shutdown, and the caller has nothing better to do than go on.
void ZOZOipcSetLock(ZOZO_ST *, int id) { zozo::ipc::semaP(id); }

// Sets rather than increments: releasing a free lock leaves it free.
void ZOZOipcUnsetLock(ZOZO_ST *, int id) { zozo::ipc::semaSet(id, 1); }

} // extern "C"
