/* Scramnet: a block of replicated memory that every node of a cluster sees.
 * Here the block is simulated: a System V shared-memory segment found by
 * `simscramkey` (shared by the processes of one machine), or, with key 0, a
 * block inside this runtime. Segments of the block are named by a 16-bit id
 * (the configured `scramnetprefix` goes into the high 16 bits); every process
 * that asks for an id gets the same segment, at its own address, so share
 * offsets from ZOZOScramnetVMem, never pointers.
 *
 * The block is opened the first time something needs it. All functions may
 * be called from any thread once ZOZOConfigure has run. */
#ifndef ZOZO_SCRAMNET_H
#define ZOZO_SCRAMNET_H

#include "zozo_core.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Opens and attaches the block (the same as ZOZOSimScramOpen); 1 when it is
 * open, 0 when this runtime has no usable Scramnet configuration. */
int ZOZOScramOpen(ZOZO_ST *zozo);
int ZOZOSimScramOpen(ZOZO_ST *zozo);

/* The segment with this id, made (zero-filled, *created = 1) when no process
 * has made it yet, else the existing one (*created = 0). The size is rounded
 * up to a multiple of 4. An existing segment smaller than asked, a full table
 * or a full memory end the runtime with a message. */
void *ZOZOScramAlloc(ZOZO_ST *zozo, int id, int size, int *created);

/* The lock of the block's header, and the same lock on any 4-byte aligned
 * word of the block (which must be 0 when free). Every process and thread
 * has an id of its own (ZOZOScramID, never 0). A wait for a holder that does
 * not let go within the cluster's peer timeout (ZOZO_DISTRIB_TIMEOUT, 10 s)
 * ends the runtime with a message; a holder whose process has ended loses
 * the lock to the waiter. */
void ZOZOScramLock(ZOZO_ST *zozo);
void ZOZOScramUnlock(ZOZO_ST *zozo);
void ZOZOScramSetLock(ZOZO_ST *zozo, unsigned int *word);
void ZOZOScramUnsetLock(ZOZO_ST *zozo, unsigned int *word);
unsigned int ZOZOScramID(ZOZO_ST *zozo);

/* The application allocator, made at ZOZOConfigure when the option
 * ZOZO_SCRAMNET_ARENASIZE is above 0: blocks inside one segment (id 4) of
 * that size. The allocator's book-keeping is kept by each node for itself:
 * nodes that make the same calls in the same order get the same offsets.
 * Malloc gives 0 when no free block is large enough; Free ignores addresses
 * it did not hand out. */
void *ZOZOScramnetMalloc(unsigned int size);
void ZOZOScramnetFree(void *address);

/* The replicated memory and the 16-byte block of simulated registers (8
 * 16-bit words: register 2 shows the lock state, register 3's high byte the
 * node number); 0 when there is no Scramnet record. */
void *ZOZOScramnetVMem(ZOZO_ST *zozo);
unsigned short *ZOZOScramnetRegisters(ZOZO_ST *zozo);

#ifdef __cplusplus
}
#endif

#endif
