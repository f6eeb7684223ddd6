// The application allocator of the Scramnet block: blocks inside one
// replicated segment (id 4), found first-fit. Its book-keeping (a free list
// in address order and a used list, newest first) lives in a private shared
// arena of this node; the replicated memory holds only the data, so every
// node keeps its own lists and nodes that make the same calls in the same
// order hand out the same offsets.
#ifndef ZOZO_DISTRIB_SCRAM_MALLOC_H
#define ZOZO_DISTRIB_SCRAM_MALLOC_H

#include <cstdint>

struct _ZOZOscramdata;

namespace zozo::scram {

// Bytes of the private arena that holds the block descriptors.
constexpr unsigned kDescriptorArenaBytes = 0x40000;
// A free block is split when more than this many bytes would be left over.
constexpr uint32_t kMallocSplitSlack = 16;

// Removes the allocator of `s`, if it has one: its lock and its arena.
void releaseAllocator(_ZOZOscramdata *s);

} // namespace zozo::scram

#endif
