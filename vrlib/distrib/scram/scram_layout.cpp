// The checked reader of the Scramnet memory header and segment table.
#include "distrib/scram/scram_layout.h"

#include <cstdio>
#include <cstring>

namespace zozo::scram {
namespace {

// Every word is read once, as a whole: other processes write the block.
uint32_t loadWord(const uint32_t *word) { return __atomic_load_n(word, __ATOMIC_RELAXED); }

// Fills in up to four unsigned values, unused ones defaulting to 0; the 160-byte buffer means
// snprintf cuts off any longer text.
std::string format(const char *fmt, unsigned a, unsigned b = 0, unsigned c = 0, unsigned d = 0)
{
    char text[160];
    std::snprintf(text, sizeof text, fmt, a, b, c, d);
    return text;
}

// Stores the reason only when the caller asked for one, and returns Damaged so that each check can
// `return damaged(...)` directly.
HeaderState damaged(std::string *problem, std::string why)
{
    if (problem)
        *problem = std::move(why);
    return HeaderState::Damaged;
}

} // namespace

HeaderState readHeader(const void *memory, size_t memBytes, HeaderView *view, std::string *problem)
{
    HeaderView copy;
    // Checked before anything is read, so in this case `view` is left as the caller had it.
    if (memory == nullptr || memBytes < kFirstSegment)
        return damaged(problem, "the memory is smaller than its header");
    const auto *h = static_cast<const Header *>(memory);
    copy.attachCount = loadWord(&h->attachCount);
    copy.capacity = loadWord(&h->capacity);
    copy.nextFree = loadWord(&h->nextFree);
    // Covers all 32 entries, even those beyond the stored capacity, so Fresh means the whole table
    // is zero.
    bool anyEntry = false;
    for (uint32_t i = 0; i < kTableCapacity; i++) {
        copy.table[i].id = loadWord(&h->table[i].id);
        copy.table[i].offset = loadWord(&h->table[i].offset);
        copy.table[i].size = loadWord(&h->table[i].size);
        anyEntry = anyEntry || copy.table[i].id || copy.table[i].offset || copy.table[i].size;
    }
    // The raw copy is handed out before the checks, so a Damaged result still comes with the
    // values that were read.
    if (view)
        *view = copy;

    // The lock word is never read, so a held lock does not stop a zeroed header from counting as
    // Fresh.
    if (copy.capacity == 0 && copy.nextFree == 0 && copy.attachCount == 0 && !anyEntry)
        return HeaderState::Fresh;
    if (copy.capacity == 0 || copy.capacity > kTableCapacity)
        return damaged(
            problem, format("table capacity %u is outside 1 .. %u", copy.capacity, kTableCapacity));
    // Widened to 64 bits so the comparisons below cannot truncate; the message clamps it to fit
    // %u.
    const uint64_t end = memBytes;
    if (copy.nextFree < kFirstSegment || copy.nextFree > end || copy.nextFree % 4 != 0)
        return damaged(problem,
                       format("next free offset %u is outside %u .. %u or unaligned", copy.nextFree,
                              kFirstSegment,
                              static_cast<unsigned>(end > 0xffffffffu ? 0xffffffffu : end)));
    if (copy.attachCount > kMaxAttachCount)
        return damaged(problem, format("attach count %u is not believable", copy.attachCount));
    for (uint32_t i = 0; i < copy.capacity; i++) {
        const Segment &s = copy.table[i];
        if (s.size == 0)
            continue;
        // The 64-bit sum matters: offset 0xFFFFFFF0 with size 0x20 would wrap to 0x10 in 32 bits
        // and slip under nextFree.
        if (s.size % 4 != 0 || s.offset % 4 != 0 || s.offset < kFirstSegment ||
            static_cast<uint64_t>(s.offset) + s.size > copy.nextFree)
            return damaged(problem, format("segment %u (id 0x%x: offset %u, %u bytes) lies "
                                           "outside the allocated memory",
                                           i, s.id, s.offset, s.size));
        // Each used entry is compared only with the used entries before it, so every pair is
        // checked once.
        for (uint32_t j = 0; j < i; j++) {
            const Segment &t = copy.table[j];
            if (t.size == 0)
                continue;
            if (t.id == s.id)
                return damaged(problem,
                               format("segments %u and %u have the same id 0x%x", j, i, s.id));
            // Half-open ranges: [400, 408) and [408, 416) touch but do not overlap.
            if (s.offset < static_cast<uint64_t>(t.offset) + t.size &&
                t.offset < static_cast<uint64_t>(s.offset) + s.size)
                return damaged(problem, format("segments %u and %u overlap", j, i));
        }
    }
    return HeaderState::Valid;
}

void resetTable(void *memory)
{
    auto *h = static_cast<Header *>(memory);
    for (Segment &s : h->table) {
        __atomic_store_n(&s.id, 0u, __ATOMIC_RELAXED);
        __atomic_store_n(&s.offset, 0u, __ATOMIC_RELAXED);
        __atomic_store_n(&s.size, 0u, __ATOMIC_RELAXED);
    }
    __atomic_store_n(&h->nextFree, kFirstSegment, __ATOMIC_RELAXED);
    __atomic_store_n(&h->capacity, kTableCapacity, __ATOMIC_RELAXED);
}

// Bounded by both the view's capacity and the array size, so an unchecked view cannot index past
// the table; free entries are skipped even when their id matches.
int findSegment(const HeaderView &view, uint32_t id)
{
    for (uint32_t i = 0; i < view.capacity && i < kTableCapacity; i++)
        if (view.table[i].size != 0 && view.table[i].id == id)
            return static_cast<int>(i);
    return -1;
}

} // namespace zozo::scram
