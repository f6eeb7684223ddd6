/* Shared memory, semaphores, locks and barriers.
 *
 * The runtime's threads share records carved from one fixed-size arena and
 * synchronise with counting semaphores whose V never raises the value above 1,
 * IPC locks that any thread may release, and barriers. User arenas add a first-fit allocator that
 * frees and coalesces. A semaphore or lock is named by an int id; 0 means "none". */
#ifndef ZOZO_IPC_H
#define ZOZO_IPC_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct ZOZO_ST ZOZO_ST;

/* Barrier record, carved from the shared arena (8-byte aligned). Any thread
 * of the barrier changes state, by atomic compare-and-swap only; waiters
 * sleep on its round half, which the last arriver advances once for all. */
typedef struct {
    uint64_t state;    /* round << 32 | number of threads waiting in it */
    unsigned sleepers; /* waiters asleep on the round, so the last arriver knows to wake */
    int spin;          /* adaptive spin budget of the waiters */
} ZOZO_BARRIER_ST;

/* Reader/writer lock, carved from the shared arena. */
typedef struct {
    int mutex;   /* IPC lock guarding readers */
    int write;   /* IPC lock held by a writer or by the group of readers */
    int readers; /* written under mutex */
} ZOZO_LOCK_ST;
typedef ZOZO_LOCK_ST *ZOZOLOCK;

/* Shared arena: a bump allocator that never frees. */
void ZOZOipcInit(ZOZO_ST *zozo, unsigned size);
void *ZOZOipcCalloc(ZOZO_ST *zozo, unsigned count, unsigned size);
void ZOZOipcFree(void *ptr);
void ZOZOipcCleanup(ZOZO_ST *zozo);

/* Semaphores and IPC locks. */
int ZOZOipcNewSema(ZOZO_ST *zozo, int initial);
void ZOZOipcFreeSema(ZOZO_ST *zozo, int id);
void ZOZOipcPSema(ZOZO_ST *zozo, int id);
void ZOZOipcVSema(ZOZO_ST *zozo, int id);
int ZOZOipcSemaVal(ZOZO_ST *zozo, int id);
int ZOZOipcNewLock(void);
void ZOZOipcFreeLock(ZOZO_ST *zozo, int id);
void ZOZOipcSetLock(ZOZO_ST *zozo, int id);
void ZOZOipcUnsetLock(ZOZO_ST *zozo, int id);

/* Barriers. */
ZOZO_BARRIER_ST *ZOZOipcNewBarrier(ZOZO_ST *zozo);
void ZOZOipcFreeBarrier(ZOZO_ST *zozo, ZOZO_BARRIER_ST *barrier);
void ZOZOipcBarrier(ZOZO_ST *zozo, ZOZO_BARRIER_ST *barrier, int n);
void ZOZOipcBreakBarrier(ZOZO_ST *zozo, ZOZO_BARRIER_ST *barrier);

/* User arenas. A handle is the address of the arena header. */
void *ZOZOUserSharedMemory(unsigned size);
void ZOZODeleteUserSharedMemory(void *handle);
void ZOZOArenaMallocInit(void *handle, unsigned bytes);
void *ZOZOArenaMalloc(unsigned size, void *handle);
void ZOZOArenaFree(void *address, void *handle);
void ZOZOArenaCleanup(void *handle);
void ZOZOMallocInit(ZOZO_ST *zozo);
void *ZOZOMalloc(unsigned size);
void ZOZOFree(void *address);
void ZOZOMallocCleanup(ZOZO_ST *zozo);

/* Reader/writer locks for applications. */
ZOZOLOCK ZOZONewLock(void);
void ZOZOFreeLock(ZOZOLOCK lock);
void ZOZOSetReadLock(ZOZOLOCK lock);
void ZOZOUnsetReadLock(ZOZOLOCK lock);
void ZOZOSetWriteLock(ZOZOLOCK lock);
void ZOZOUnsetWriteLock(ZOZOLOCK lock);

/* Blocks the caller until the end of the current display frame. */
void ZOZODisplaySync(void);

#ifdef __cplusplus
}
#endif

#endif
