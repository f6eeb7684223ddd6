// ZOZOScramAlloc: segments of the block named by id. The table is read
// through the checked reader under the header lock; a damaged table is
// reported and started afresh rather than followed.
#include <algorithm>
#include <cstring>

#include "distrib/scram/scram_block.h"
#include "distrib/scram/scram_lock.h"

using namespace zozo::scram;

namespace {

// A fatal allocation error: the runtime closes the block and ends. The
// application thread does so as its own halt would; any other thread ends
// the whole node, so no thread is left using a closed block.
[[noreturn]] void fail(ZOZO_ST *zozo)
{
    if (ZOZOIsMainThread() || ZOZOUniqueIndex() == ZOZO_APP_INDEX) {
        ZOZOScramClose(zozo);
        ZOZOTerminate(1);
    }
    endNode(record(zozo));
}

// The segment's id in the table: the node's prefix and the application's id.
uint32_t segmentIdOf(const _ZOZOscramdata *s, int id)
{
    return static_cast<uint32_t>(s->prefix) << 16 | (id & 0xffff);
}

// Takes `want` bytes at the end of the used memory for the segment, in
// table entry `entry`; the caller holds the header lock. A new segment
// starts zeroed, whatever an earlier table left there.
uint32_t claimSegment(_ZOZOscramdata *s, int entry, uint32_t segmentId, uint32_t want)
{
    const uint32_t offset = __atomic_load_n(&s->header->nextFree, __ATOMIC_RELAXED);
    std::memset(s->memory + offset, 0, want);
    Segment &slot = s->header->table[entry];
    __atomic_store_n(&slot.id, segmentId, __ATOMIC_RELAXED);
    __atomic_store_n(&slot.offset, offset, __ATOMIC_RELAXED);
    __atomic_store_n(&slot.size, want, __ATOMIC_RELAXED);
    __atomic_store_n(&s->header->nextFree, offset + want, __ATOMIC_RELAXED);
    return offset;
}

} // namespace

extern "C" {

void *ZOZOScramAlloc(ZOZO_ST *zozo, int id, int size, int *created)
{
    if (!ensureOpen(zozo)) {
        ZOZOFPrintf(stderr, "VURE ERROR (ZOZOScramAlloc): Scramnet not initialized\n");
        if (record(zozo) == nullptr)
            ZOZOTerminate(1);
        fail(zozo);
    }
    _ZOZOscramdata *s = record(zozo);
    if (size < 0) {
        ZOZOFPrintf(stderr, "VURE ERROR (ZOZOScramAlloc): Invalid size %d for ID %d\n", size, id);
        fail(zozo);
    }
    const uint32_t want = size == 0 ? 4u : (static_cast<uint32_t>(size) + 3u) & ~3u;
    const uint32_t segmentId = segmentIdOf(s, id);

    const bool taken = lockWord(s, &s->header->lockOwner, "ZOZOScramAlloc");
    auto release = [s, taken] {
        if (taken)
            unlockWord(&s->header->lockOwner);
    };
    HeaderView view;
    std::string problem;
    HeaderState state = readHeader(s->memory, s->memSize, &view, &problem);
    if (state != HeaderState::Valid) {
        if (state == HeaderState::Damaged)
            ZOZOFPrintf(stderr,
                        "VURE WARNING (ZOZOScramAlloc): the Scramnet header is damaged: %s; "
                        "starting a fresh segment table\n",
                        problem.c_str());
        resetTable(s->memory);
        readHeader(s->memory, s->memSize, &view, nullptr);
    }

    int found = findSegment(view, segmentId);
    if (found >= 0) {
        const Segment seg = view.table[found];
        release();
        if (seg.size < want) {
            ZOZOFPrintf(stderr,
                        "VURE ERROR (ZOZOScramAlloc): Memory segment already allocated for ID "
                        "%d is too small\n",
                        id);
            fail(zozo);
        }
        if (created)
            *created = 0;
        return s->memory + seg.offset;
    }
    int freeEntry = -1;
    for (uint32_t i = 0; i < view.capacity && freeEntry < 0; i++)
        if (view.table[i].size == 0)
            freeEntry = static_cast<int>(i);
    if (freeEntry < 0) {
        release();
        ZOZOFPrintf(stderr,
                    "VURE ERROR (ZOZOScramAlloc): Could not allocate space for segment ID %d\n",
                    id);
        fail(zozo);
    }
    if (static_cast<uint64_t>(view.nextFree) + want > s->memSize) {
        release();
        ZOZOFPrintf(stderr, "VURE ERROR (ZOZOScramAlloc): Not enough memory for ID %d\n", id);
        fail(zozo);
    }
    const uint32_t offset = claimSegment(s, freeEntry, segmentId, want);
    release();
    if (created)
        *created = 1;
    return s->memory + offset;
}

} // extern "C"

namespace zozo::scram {

void *findSegmentById(ZOZO_ST *zozo, int id, uint32_t *size)
{
    *size = 0;
    if (!ensureOpen(zozo))
        return nullptr;
    _ZOZOscramdata *s = record(zozo);
    const uint32_t segmentId = segmentIdOf(s, id);
    const bool taken = lockWord(s, &s->header->lockOwner, "ZOZOScramAlloc");
    HeaderView view;
    const bool valid = readHeader(s->memory, s->memSize, &view, nullptr) == HeaderState::Valid;
    if (taken)
        unlockWord(&s->header->lockOwner);
    const int found = valid ? findSegment(view, segmentId) : -1;
    if (found < 0)
        return nullptr;
    *size = view.table[found].size;
    return s->memory + view.table[found].offset;
}

void *spareSegment(ZOZO_ST *zozo, int id, const SpareRule &rule, uint32_t *size)
{
    *size = 0;
    if (!ensureOpen(zozo))
        return nullptr;
    _ZOZOscramdata *s = record(zozo);
    const uint32_t segmentId = segmentIdOf(s, id);
    const bool taken = lockWord(s, &s->header->lockOwner, "ZOZOScramAlloc");
    auto release = [s, taken] {
        if (taken)
            unlockWord(&s->header->lockOwner);
    };
    HeaderView view;
    if (readHeader(s->memory, s->memSize, &view, nullptr) != HeaderState::Valid) {
        // ZOZOScramAlloc reports a damaged table and starts afresh; a spare
        // segment is not worth that.
        release();
        return nullptr;
    }
    const int found = findSegment(view, segmentId);
    if (found >= 0) {
        release();
        *size = view.table[found].size;
        return s->memory + view.table[found].offset;
    }
    int freeEntry = -1;
    uint32_t freeEntries = 0;
    for (uint32_t i = 0; i < view.capacity; i++)
        if (view.table[i].size == 0) {
            freeEntries++;
            if (freeEntry < 0)
                freeEntry = static_cast<int>(i);
        }
    const uint32_t spare = s->memSize - view.nextFree;
    const uint32_t want = std::min(rule.most, spare / rule.share) & ~(rule.granule - 1);
    if (freeEntry < 0 || freeEntries <= rule.keepEntries || want < rule.least) {
        release();
        return nullptr;
    }
    const uint32_t offset = claimSegment(s, freeEntry, segmentId, want);
    release();
    *size = want;
    return s->memory + offset;
}

} // namespace zozo::scram
