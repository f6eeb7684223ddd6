// The simulated Scramnet block of one runtime: a System V segment found by
// SimScramKey and shared by the processes (nodes) of this machine, or, with
// key 0, a block of the runtime's own shared arena. The block is opened the
// first time something uses it: the configuration (scramnet y, a Scramnet
// distribution, an allocator arena) at start-up, or the application's first
// call that needs it.
#ifndef ZOZO_DISTRIB_SCRAM_BLOCK_H
#define ZOZO_DISTRIB_SCRAM_BLOCK_H

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>

#include "core/runtime.h"
#include "distrib/scram/scram_layout.h"
#include "zozo_scramnet.h"

struct _ZOZOscrammalloc;

// The scram record, one per runtime, on the private heap.
// Made by ZOZOScramInit (application thread, during ZOZOConfigure). The
// configuration part (key .. refused) is read-only afterwards. The block part
// (memory .. removed) is written once by whichever thread opens the block,
// under openMutex, and published by `open` (release); readers check `open`
// (acquire) first, and it is cleared only by ZOZOScramClose at halt, when no
// other runtime thread runs. `malloc` belongs to the allocator, made once
// during ZOZOConfigure.
struct _ZOZOscramdata {
    // Configuration.
    int key = 0;              // SimScramKey; 0 = the runtime arena
    uint32_t memSize = 0;     // bytes of replicated memory
    uint16_t prefix = 0;      // ScramnetPrefix
    int nodeID = 0;           // DistribID, written to register 3's high byte
    int expectedAttaches = 1; // nodes that share the block
    bool refused = false;     // the configuration cannot share the block: never open it

    // The block.
    char *memory = nullptr;                // the replicated memory, after the registers
    uint16_t *registers = nullptr;         // 8 simulated 16-bit registers
    int shmid = -1;                        // System V segment, -1 with the runtime arena
    bool created = false;                  // this process made the segment
    zozo::scram::Header *header = nullptr; // at the start of the memory
    zozo::scram::Segment *table = nullptr; // in the header
    std::atomic<bool> removed{false};      // the segment is marked for removal
    std::mutex openMutex;
    std::atomic<bool> open{false};

    _ZOZOscrammalloc *malloc = nullptr;
};

namespace zozo::scram {

// The runtime's record, or null when there is no runtime or no record.
_ZOZOscramdata *record(ZOZO_ST *zozo);

// Opens and attaches the block unless it is open already. False when there
// is no record or the configuration was refused; failures to make or attach
// the segment end the runtime.
bool ensureOpen(ZOZO_ST *zozo);

// Processes attached to the segment right now, as the kernel counts them (1
// for a block in the runtime arena).
int attachedProcesses(const _ZOZOscramdata *s);

// Once every node has attached, the segment is marked for removal: it then
// disappears with the last detach, however the processes end.
void markRemovedWhenAllAttached(_ZOZOscramdata *s);

// How long any wait on another node (a lock holder, a flag) may last before
// this node gives up: the cluster's peer timeout.
double waitSeconds();

// Ends this node after a fatal condition on the block (the message is
// printed): Quit is set, the segment is marked for removal so that nothing
// stays behind, and the process ends with status 1.
[[noreturn]] void endNode(_ZOZOscramdata *s);

// A segment by id, without making it: its address and size (bytes), or
// null and 0 when the table has none.
void *findSegmentById(ZOZO_ST *zozo, int id, uint32_t *size);

// How much of the block a segment that is only worth having when memory is
// to spare may take: at most `most` bytes and a `share`th of the memory not
// yet given out, in multiples of `granule` (a power of two, at least 4), at
// least `least` bytes, and only while more than `keepEntries` entries of the
// table are free, so that the application's own segments still fit.
struct SpareRule {
    uint32_t most;
    uint32_t least;
    uint32_t share;
    uint32_t granule;
    uint32_t keepEntries;
};
// The segment with this id as it is, or a new one by the rule; null and a
// size of 0 when there is no room. Never fatal, unlike ZOZOScramAlloc.
void *spareSegment(ZOZO_ST *zozo, int id, const SpareRule &rule, uint32_t *size);

// Writes a simulated register as a whole 16-bit word.
void writeRegister(_ZOZOscramdata *s, int index, uint16_t value);

// Whether the configuration uses the block at start-up.
bool configurationUsesBlock(const ZOZO_CONFIG_ST *config);

// What makes the configuration's Scramnet settings unusable, or empty.
std::string configurationProblem(const ZOZO_CONFIG_ST *config);

} // namespace zozo::scram

#endif
