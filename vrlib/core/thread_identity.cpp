// Thread identity: every runtime thread records a fixed unique index in
// thread-local storage as the first thing it does; the index selects the
// thread's entries in every per-thread array, and its process record says
// what kind of thread it is.
#include "core/runtime.h"

#include <cstdint>
#include <sys/syscall.h>
#include <unistd.h>

namespace {
// Set once by ZOZOConfigure on the application thread, before any other
// runtime thread exists; read by every thread afterwards.
bool tls_key_created = false;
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
    if (tls_key_created && index >= 0 && index < ZOZO_MAX_THREADS)
        pthread_setspecific(ZOZOTLSIndex, reinterpret_cast<void *>(static_cast<intptr_t>(index)));
}

int ZOZOUniqueIndex(void)
{
    if (!tls_key_created)
        return 0;
    return static_cast<int>(reinterpret_cast<intptr_t>(pthread_getspecific(ZOZOTLSIndex)));
}

void ZOZOSetProcessType(ZOZOID type)
{
    if (ZOZOptr && ZOZOptr->proc && ZOZOptr->proc[ZOZOUniqueIndex()])
        ZOZOptr->proc[ZOZOUniqueIndex()]->type = type;
}

ZOZOID ZOZOProcessType(void)
{
    if (!ZOZOptr || !ZOZOptr->proc)
        return ZOZO_APP_PROCESS;
    _ZOZOprocdata *proc = ZOZOptr->proc[ZOZOUniqueIndex()];
    return proc ? proc->type : ZOZO_NULL;
}

// All threads share one process id here; the tracker start-up stores the same
// value when tracking runs inside the master display thread, and ZOZOHalt
// compares the two.
int ZOZOProcessID(void) { return static_cast<int>(getpid()); }

pthread_t ZOZOThreadID(void) { return pthread_self(); }

int ZOZOIsMainThread(void) { return syscall(SYS_gettid) == getpid(); }

} // extern "C"
