// Thread identity: every runtime thread records a fixed unique index in
// thread-local storage as the first thing it does; the index selects the
// thread's entries in every per-thread array, and its process record says
// what kind of thread it is. A thread the runtime never registered (an
// application's own worker, say) has no index: it is told 0 when it asks, as
// applications expect, but it is no display thread, owns no pipe, window or
// per-thread slot, and takes the locks every outside reader takes.
#include "core/runtime.h"

#include <cstdint>
#include <sys/syscall.h>
#include <unistd.h>

namespace {
// Set once by ZOZOConfigure on the application thread, before any other
// runtime thread exists; read by every thread afterwards.
bool tls_key_created = false;

// The thread-specific value is the index + 1, so that the null value of a
// thread that never registered reads as "unknown" rather than as index 0.
void *stored(int index) { return reinterpret_cast<void *>(static_cast<intptr_t>(index) + 1); }

} // namespace

extern "C" {

int ZOZOCreateThreadKey(void)
{
    if (tls_key_created)
        return 1;
    if (pthread_key_create(&ZOZOTLSIndex, nullptr) != 0)
        return 0;
    tls_key_created = true;
    return 1;
}

void ZOZOSetUniqueIndex(int index)
{
    if (!tls_key_created || index < 0 || index >= ZOZO_MAX_THREADS)
        return;
    // A thread has one identity for its whole life.
    int known = ZOZOThreadIndex();
    ZOZO_CHECK_THREAD(known == ZOZO_UNKNOWN_THREAD || known == index, "ZOZOSetUniqueIndex",
                      "a thread with no index yet");
    (void)known;
    pthread_setspecific(ZOZOTLSIndex, stored(index));
}

int ZOZOThreadIndex(void)
{
    // Before any configuration there are no runtime threads to tell apart:
    // the one caller uses the first slot (programs and tests that use the
    // window functions without the runtime).
    if (!tls_key_created)
        return 0;
    intptr_t value = reinterpret_cast<intptr_t>(pthread_getspecific(ZOZOTLSIndex));
    return value == 0 ? ZOZO_UNKNOWN_THREAD : static_cast<int>(value - 1);
}

int ZOZOUniqueIndex(void)
{
    int index = ZOZOThreadIndex();
    return index == ZOZO_UNKNOWN_THREAD ? 0 : index;
}

void ZOZOSetProcessType(ZOZOID type)
{
    // The thread says what it is once it has its index.
    int index = ZOZOThreadIndex();
    ZOZO_CHECK_THREAD(index != ZOZO_UNKNOWN_THREAD, "ZOZOSetProcessType",
                      "a thread with a unique index");
    if (index != ZOZO_UNKNOWN_THREAD && ZOZOptr && ZOZOptr->proc && ZOZOptr->proc[index])
        ZOZOptr->proc[index]->type = type;
}

ZOZOID ZOZOProcessType(void)
{
    if (!ZOZOptr || !ZOZOptr->proc)
        return ZOZO_APP_PROCESS;
    int index = ZOZOThreadIndex();
    if (index == ZOZO_UNKNOWN_THREAD)
        return ZOZO_NULL;
    _ZOZOprocdata *proc = ZOZOptr->proc[index];
    return proc ? proc->type : ZOZO_NULL;
}

// All threads share one process id here; the tracker start-up stores the same
// value when tracking runs inside the master display thread, and ZOZOHalt
// compares the two.
int ZOZOProcessID(void) { return static_cast<int>(getpid()); }

pthread_t ZOZOThreadID(void) { return pthread_self(); }

int ZOZOIsMainThread(void) { return syscall(SYS_gettid) == getpid(); }

} // extern "C"
