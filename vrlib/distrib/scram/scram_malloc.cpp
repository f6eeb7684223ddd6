// ZOZOScramnetMalloc and ZOZOScramnetFree.
#include "distrib/scram/scram_malloc.h"

#include "distrib/scram/scram_block.h"

namespace {

// One block of the segment. Links are byte offsets of descriptors from the
// arena handle (0 = none), so the records mean the same in every process
// that maps the arena.
struct Descriptor {
    uint32_t offset; // from the start of the segment
    uint32_t size;   // bytes, a multiple of 4
    uint32_t next;
    uint32_t prev;
};

struct Lists {
    uint32_t freeList; // free blocks in address order
    uint32_t usedList; // most recently allocated first
};

} // namespace

// The allocator of one runtime. Private heap; made once by
// ZOZOScramnetMallocInit (application thread, during ZOZOConfigure) and
// removed at ZOZOHalt. The lists in the arena are guarded by `lock`, an IPC
// lock of this node; any thread may allocate and free.
struct _ZOZOscrammalloc {
    void *arena = nullptr; // descriptors and the list heads
    int lock = 0;
    char *base = nullptr; // the segment in replicated memory
    uint32_t size = 0;    // bytes the allocator manages
    Lists *lists = nullptr;
};

namespace {

using zozo::scram::kMallocSplitSlack;

Descriptor *at(_ZOZOscrammalloc *m, uint32_t offset)
{
    return reinterpret_cast<Descriptor *>(static_cast<char *>(m->arena) + offset);
}

uint32_t offsetOf(_ZOZOscrammalloc *m, const Descriptor *d)
{
    return static_cast<uint32_t>(reinterpret_cast<const char *>(d) -
                                 static_cast<const char *>(m->arena));
}

// A new descriptor, or 0 when the arena is full.
uint32_t newDescriptor(_ZOZOscrammalloc *m, uint32_t offset, uint32_t size)
{
    auto *d = static_cast<Descriptor *>(ZOZOArenaMalloc(sizeof(Descriptor), m->arena));
    if (d == nullptr)
        return 0;
    *d = Descriptor{offset, size, 0, 0};
    return offsetOf(m, d);
}

void unlink(_ZOZOscrammalloc *m, uint32_t *head, uint32_t off)
{
    Descriptor *d = at(m, off);
    if (d->prev != 0)
        at(m, d->prev)->next = d->next;
    else
        *head = d->next;
    if (d->next != 0)
        at(m, d->next)->prev = d->prev;
    d->next = d->prev = 0;
}

void pushFront(_ZOZOscrammalloc *m, uint32_t *head, uint32_t off)
{
    Descriptor *d = at(m, off);
    d->prev = 0;
    d->next = *head;
    if (*head != 0)
        at(m, *head)->prev = off;
    *head = off;
}

// Puts `with` where `old` is in the free list.
void replace(_ZOZOscrammalloc *m, uint32_t old, uint32_t with)
{
    Descriptor *o = at(m, old), *w = at(m, with);
    w->prev = o->prev;
    w->next = o->next;
    if (o->prev != 0)
        at(m, o->prev)->next = with;
    else
        m->lists->freeList = with;
    if (o->next != 0)
        at(m, o->next)->prev = with;
    o->next = o->prev = 0;
}

void insertByAddress(_ZOZOscrammalloc *m, uint32_t off)
{
    Descriptor *d = at(m, off);
    uint32_t *head = &m->lists->freeList;
    if (*head == 0 || d->offset < at(m, *head)->offset) {
        pushFront(m, head, off);
        return;
    }
    uint32_t p = *head;
    while (at(m, p)->next != 0 && at(m, at(m, p)->next)->offset < d->offset)
        p = at(m, p)->next;
    d->prev = p;
    d->next = at(m, p)->next;
    if (d->next != 0)
        at(m, d->next)->prev = off;
    at(m, p)->next = off;
}

// Merges free block `off` with its successor in the free list when they touch.
void absorbNext(_ZOZOscrammalloc *m, uint32_t off)
{
    Descriptor *d = at(m, off);
    if (d->next == 0)
        return;
    Descriptor *n = at(m, d->next);
    if (static_cast<uint64_t>(d->offset) + d->size != n->offset)
        return;
    uint32_t gone = d->next;
    d->size += n->size;
    unlink(m, &m->lists->freeList, gone);
    ZOZOArenaFree(n, m->arena);
}

_ZOZOscrammalloc *allocator()
{
    _ZOZOscramdata *s = zozo::scram::record(ZOZOptr);
    return s ? s->malloc : nullptr;
}

} // namespace

namespace zozo::scram {

void releaseAllocator(_ZOZOscramdata *s)
{
    if (s == nullptr || s->malloc == nullptr)
        return;
    _ZOZOscrammalloc *m = s->malloc;
    s->malloc = nullptr;
    ZOZOipcFreeLock(ZOZOptr, m->lock);
    ZOZODeleteUserSharedMemory(m->arena);
    delete m;
}

} // namespace zozo::scram

extern "C" {

void ZOZOScramnetMallocInit(ZOZO_ST *zozo)
{
    const int requested = ZOZOOptionValue(ZOZO_SCRAMNET_ARENASIZE);
    if (requested <= 0 || zozo == nullptr)
        return;
    const uint32_t size = (static_cast<uint32_t>(requested) + 3u) & ~3u;
    auto *base = static_cast<char *>(
        ZOZOScramAlloc(zozo, zozo::scram::kMallocSegmentId, static_cast<int>(size), nullptr));
    _ZOZOscramdata *s = zozo::scram::record(zozo);
    if (base == nullptr || s == nullptr || s->malloc != nullptr)
        return;
    auto *m = new _ZOZOscrammalloc;
    m->base = base;
    m->size = size;
    m->arena = ZOZOUserSharedMemory(zozo::scram::kDescriptorArenaBytes);
    m->lock = m->arena ? ZOZOipcNewLock() : 0;
    m->lists = m->lock ? static_cast<Lists *>(ZOZOArenaMalloc(sizeof(Lists), m->arena)) : nullptr;
    uint32_t first = m->lists ? newDescriptor(m, 0, size) : 0;
    if (first == 0) {
        ZOZOFPrintf(stderr, "VURE ERROR (ZOZOScramnetMallocInit): no room for the Scramnet "
                            "malloc arena's book-keeping\n");
        if (m->lock)
            ZOZOipcFreeLock(zozo, m->lock);
        ZOZODeleteUserSharedMemory(m->arena);
        delete m;
        return;
    }
    m->lists->freeList = first;
    m->lists->usedList = 0;
    s->malloc = m;
}

void *ZOZOScramnetMalloc(unsigned int size)
{
    _ZOZOscrammalloc *m = allocator();
    if (m == nullptr) {
        ZOZOFPrintf(
            stderr,
            "VURE ERROR (ZOZOScramnetMalloc): Scramnet malloc arena has not been created\n");
        return nullptr;
    }
    if (size > m->size)
        return nullptr;
    const uint32_t want = size == 0 ? 4u : (size + 3u) & ~3u;
    ZOZOipcSetLock(ZOZOptr, m->lock);
    uint32_t off = m->lists->freeList;
    while (off != 0 && at(m, off)->size < want)
        off = at(m, off)->next;
    if (off == 0) {
        ZOZOipcUnsetLock(ZOZOptr, m->lock);
        return nullptr;
    }
    Descriptor *d = at(m, off);
    uint32_t rest =
        d->size - want > kMallocSplitSlack ? newDescriptor(m, d->offset + want, d->size - want) : 0;
    d = at(m, off);
    if (rest != 0) {
        replace(m, off, rest);
        d->size = want;
    } else {
        unlink(m, &m->lists->freeList, off); // the slack stays with the block
    }
    pushFront(m, &m->lists->usedList, off);
    char *address = m->base + d->offset;
    ZOZOipcUnsetLock(ZOZOptr, m->lock);
    return address;
}

void ZOZOScramnetFree(void *address)
{
    _ZOZOscrammalloc *m = allocator();
    if (m == nullptr || address == nullptr)
        return;
    const char *p = static_cast<const char *>(address);
    if (p < m->base || p >= m->base + m->size)
        return;
    const auto offset = static_cast<uint32_t>(p - m->base);
    ZOZOipcSetLock(ZOZOptr, m->lock);
    uint32_t off = m->lists->usedList;
    while (off != 0 && at(m, off)->offset != offset)
        off = at(m, off)->next;
    if (off != 0) {
        unlink(m, &m->lists->usedList, off);
        insertByAddress(m, off);
        absorbNext(m, off);
        uint32_t prev = at(m, off)->prev;
        if (prev != 0)
            absorbNext(m, prev);
    }
    ZOZOipcUnsetLock(ZOZOptr, m->lock);
}

} // extern "C"
