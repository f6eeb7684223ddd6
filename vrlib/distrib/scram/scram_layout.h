// Layout of the simulated Scramnet block and the one checked reader of its
// memory header and segment table.
//
// The block is 16 bytes of simulated card registers followed by the
// replicated memory. The memory starts with a header of 32-bit words (lock
// owner, attach count, table capacity, next free offset) and a table of 32
// segments {id, offset, size}; segments are carved from offset 400 upwards.
// Every process (every node) attached to the block can write all of it, so
// nothing read from it is followed before readHeader has checked it.
#ifndef ZOZO_DISTRIB_SCRAM_LAYOUT_H
#define ZOZO_DISTRIB_SCRAM_LAYOUT_H

#include <cstddef>
#include <cstdint>
#include <string>

namespace zozo::scram {

constexpr uint32_t kRegisterBytes = 16;
constexpr uint32_t kRegisterWords = kRegisterBytes / 2;
constexpr uint32_t kTableCapacity = 32;
constexpr uint32_t kFirstSegment = 400; // header (16) + table (32 x 12)

// Register 2 is written with these around every lock; register 3's high byte
// is the node number.
constexpr uint16_t kRegLocking = 0x8340;
constexpr uint16_t kRegLocked = 0x8040;
constexpr int kRegLockState = 2;
constexpr int kRegNode = 3;

// Segment ids: the configured prefix in the high 16 bits, the caller's id in
// the low 16. The distribution channels use 256 + slot, the application
// allocator 4.
constexpr int kMallocSegmentId = 4;
constexpr int kChannelSegmentBase = 256;

// A header with more attachers than this is damaged: no machine runs that
// many processes on one block.
constexpr uint32_t kMaxAttachCount = 0x10000;

struct Segment {
    uint32_t id;
    uint32_t offset; // from the start of the memory
    uint32_t size;   // bytes, a multiple of 4; 0 = the entry is free
};

// The header as it lies in the block. Written only by the holder of the
// header lock (lockOwner itself by compare-and-swap); read by every attacher.
struct Header {
    uint32_t lockOwner;   // 0 = free
    uint32_t attachCount; // processes attached through ZOZOScramInit
    uint32_t capacity;    // usable table entries
    uint32_t nextFree;    // offset where the next new segment goes
    Segment table[kTableCapacity];
};
static_assert(sizeof(Header) == kFirstSegment, "the header fills the first 400 bytes");

enum class HeaderState {
    Fresh,   // all zero: nobody has initialised the block
    Valid,   // every field checked
    Damaged, // something does not add up; `problem` says what
};

// A checked copy of the header. The copy is taken first and checked after,
// so a writer that changes the block in between cannot slip a bad value past
// the checks.
struct HeaderView {
    uint32_t attachCount = 0;
    uint32_t capacity = 0;
    uint32_t nextFree = 0;
    Segment table[kTableCapacity] = {};
};

// Reads and checks the header of a memory of `memBytes` bytes (at least
// kFirstSegment). Capacity is 1..32; the next free offset lies between 400
// and the end of the memory on a 4-byte boundary; every used entry is
// 4-aligned, starts at 400 or later, ends at or before the next free offset,
// overlaps no other entry and has an id of its own; entries beyond the
// capacity are not looked at. `problem`, when given, receives the first
// fault found.
HeaderState readHeader(const void *memory, size_t memBytes, HeaderView *view, std::string *problem);

// Resets the header to an empty table: capacity 32, next free 400. The lock
// word and the attach count are left to the caller.
void resetTable(void *memory);

// The index of the used entry with this id in a checked view, or -1.
int findSegment(const HeaderView &view, uint32_t id);

} // namespace zozo::scram

#endif
