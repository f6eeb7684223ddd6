// The Scramnet lock: a 32-bit word of the block that holds its owner's id
// (0 = free), taken by compare-and-swap. Owner ids are unique per process
// and thread: the process id in bits 9..30, a per-process thread slot
// (1..511) in bits 0..8. Bit 31 says that somebody sleeps on the word, so a
// release without sleepers costs one atomic exchange.
//
// A waiter spins briefly, then sleeps on the word (a futex; the block is
// shared memory, so the sleep works across processes). The wait is bounded:
// a holder whose process has ended, or that is no longer attached to the
// block, loses the lock to the waiter with a warning; a living holder that
// keeps it past the peer timeout ends this node with a message.
#ifndef ZOZO_DISTRIB_SCRAM_LOCK_H
#define ZOZO_DISTRIB_SCRAM_LOCK_H

#include <cstdint>
#include <sys/types.h>

struct _ZOZOscramdata;

namespace zozo::scram {

constexpr uint32_t kSleepersBit = 0x80000000u;
constexpr int kThreadSlotBits = 9;
constexpr uint32_t kMaxThreadSlot = (1u << kThreadSlotBits) - 1;
// Linux process ids stay below 2^22.
constexpr uint32_t kProcessMask = (kSleepersBit - 1) >> kThreadSlotBits;

// The calling thread's owner id: never 0, never with kSleepersBit.
uint32_t ownerId();
// The process an owner id names.
pid_t ownerProcess(uint32_t id);
// True when process `pid` no longer runs (gone, or a zombie).
bool processEnded(pid_t pid);

// Takes the lock on `word`, a 4-byte aligned word of the block of `s`.
// `function` names the caller in messages. A thread that holds the lock
// already keeps it: false then (the caller must not release what it did not
// take), true when the lock was taken now. So an application that holds the
// header lock may still allocate or close without waiting on itself.
bool lockWord(_ZOZOscramdata *s, uint32_t *word, const char *function);
// Releases it: the word becomes 0 and one sleeper, if any, is woken.
void unlockWord(uint32_t *word);

} // namespace zozo::scram

#endif
