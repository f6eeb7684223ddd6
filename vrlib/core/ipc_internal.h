// Private records of the shared-memory and synchronisation layer, and the
// semaphore table behind the int ids handed out by ZOZOipcNewSema and
// ZOZOipcNewLock.
#ifndef ZOZO_CORE_IPC_INTERNAL_H
#define ZOZO_CORE_IPC_INTERNAL_H

#include <cstdint>

#include "zozo_core.h"

// Descriptor of the runtime's bump-allocated shared arena. Private heap; made
// by ZOZOipcInit and written only by ZOZOipcCalloc, which runs during start-up
// and lock/barrier creation (the application thread), so it has no lock.
struct _ZOZOipcdata {
    int shmid;     // segment id (already marked for removal)
    char *base;    // where the segment is attached
    unsigned size; // bytes
    char *next;    // next free byte
};

// Descriptor of the runtime user arena (ZOZOMalloc). Private heap; written
// once by ZOZOMallocInit on the application thread, read-only afterwards.
struct _ZOZOshmemdata {
    unsigned size; // requested bytes
    void *arena;   // arena handle, or null when creation failed
};

namespace zozo::ipc {

// Outcome of one semaphore operation; the error numbers are those the System V
// calls would give, so the messages keep their meaning.
enum class SemaResult { Ok, Invalid /* EINVAL */, Removed /* EIDRM */, Range /* ERANGE */ };

// Largest value a semaphore can hold (as SEMVMX).
constexpr int kSemaMaxValue = 0x7fff;

// Semaphore table. Ids are >= 1; 0 never names a semaphore. The table lives in
// anonymous shared memory, so forked children share it and nothing of it
// outlives the last process that maps it.
int semaCreate(int initial, SemaResult *why); // 0 on failure
SemaResult semaDestroy(int id);               // wakes every waiter
SemaResult semaP(int id);                     // -1, blocking while 0
SemaResult semaV(int id);                     // wait for 0, then +1
SemaResult semaSet(int id, int value);        // SETVAL
int semaValue(int id);                        // value, or -(waiters in P)

int errnoOf(SemaResult r);

// User arena layout. Links are 32-bit byte offsets from the arena header
// (0 = none), so the headers keep their 12 bytes on any word size. Guarded by
// the arena's own IPC lock; any thread may allocate and free.
struct ArenaHeader {
    uint32_t freeList; // first free block, free blocks in address order
    uint32_t usedList; // most recently allocated block
    int32_t lock;      // IPC lock id
};
struct BlockHeader {
    uint32_t size; // bytes of data, a multiple of 4
    uint32_t next;
    uint32_t prev;
};
static_assert(sizeof(ArenaHeader) == 12 && sizeof(BlockHeader) == 12, "headers are 12 bytes");

// A free block is split when it is more than this many bytes too large.
constexpr uint32_t kSplitSlack = 28;

inline BlockHeader *blockAt(ArenaHeader *arena, uint32_t offset)
{
    return reinterpret_cast<BlockHeader *>(reinterpret_cast<char *>(arena) + offset);
}

// Futex wait and wake on a word that may be shared between processes, and the
// spin policy the semaphores and barriers share.
void futexWait(void *word, uint32_t expected);
void futexWakeAll(void *word);
void cpuRelax();
int onlineCpus();

} // namespace zozo::ipc

#endif
