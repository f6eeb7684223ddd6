// User shared-memory arenas: a segment holding its own id, an arena header and
// blocks managed first-fit. Free blocks are kept in address order so that a
// freed block merges with the free neighbours it touches.
#include "core/ipc_internal.h"

#include <cerrno>
#include <cstdio>
#include <sys/ipc.h>
#include <sys/shm.h>

using zozo::ipc::ArenaHeader;
using zozo::ipc::blockAt;
using zozo::ipc::BlockHeader;
using zozo::ipc::kSplitSlack;

namespace {

// Byte size of a block header; a block at offset off has its payload at off + kHeader and touches
// the block at off + kHeader + size.
constexpr uint32_t kHeader = sizeof(BlockHeader);
// Offsets count from the arena header, so the first block sits right after it and offset 0 never
// names a block; every list uses 0 as its end marker.
constexpr uint32_t kFirstBlock = sizeof(ArenaHeader);

ArenaHeader *arenaOf(void *handle) { return static_cast<ArenaHeader *>(handle); }

// Distance of p from the arena header, truncated to 32 bits; p must lie inside the arena.
uint32_t offsetOf(ArenaHeader *a, const void *p)
{
    return static_cast<uint32_t>(static_cast<const char *>(p) - reinterpret_cast<char *>(a));
}

// Replaces block `old` by `with` in the free list (with = 0 unlinks it).
void replaceInFreeList(ArenaHeader *a, BlockHeader *old, uint32_t with)
{
    if (with != 0) {
        blockAt(a, with)->prev = old->prev;
        blockAt(a, with)->next = old->next;
    }
    // When unlinking (with == 0) the neighbours are joined to each other; otherwise both
    // neighbours point at the replacement, which has already copied old's links.
    uint32_t after = with != 0 ? with : old->next;
    uint32_t before = with != 0 ? with : old->prev;
    if (old->prev != 0)
        blockAt(a, old->prev)->next = after;
    else
        a->freeList = after;
    if (old->next != 0)
        blockAt(a, old->next)->prev = before;
}

// Keeps the free list sorted by offset: a block below the head becomes the head; otherwise the
// walk stops at the last block below off. Example: list 64 -> 512, inserting 200 stops at 64 and
// gives 64 <-> 200 <-> 512.
void insertInFreeList(ArenaHeader *a, uint32_t off)
{
    BlockHeader *b = blockAt(a, off);
    if (a->freeList == 0 || off < a->freeList) {
        b->prev = 0;
        b->next = a->freeList;
        if (a->freeList != 0)
            blockAt(a, a->freeList)->prev = off;
        a->freeList = off;
        return;
    }
    uint32_t p = a->freeList;
    while (blockAt(a, p)->next != 0 && blockAt(a, p)->next < off)
        p = blockAt(a, p)->next;
    b->prev = p;
    b->next = blockAt(a, p)->next;
    if (b->next != 0)
        blockAt(a, b->next)->prev = off;
    blockAt(a, p)->next = off;
}

// Merges free block `off` with its free successor when they touch.
void absorbSuccessor(ArenaHeader *a, uint32_t off)
{
    BlockHeader *b = blockAt(a, off);
    // Because the list is address-ordered, the only free block that can touch b is its list
    // successor. Example: b at 64 with size 100 merges only when next is 64 + kHeader + 100.
    if (b->next == 0 || b->next != off + kHeader + b->size)
        return;
    BlockHeader *s = blockAt(a, b->next);
    b->size += s->size + kHeader;
    b->next = s->next;
    if (s->next != 0)
        blockAt(a, s->next)->prev = off;
}

} // namespace

extern "C" {

void *ZOZOUserSharedMemory(unsigned size)
{
    // One int more than requested, to hold the segment id in front of the arena; the handle given
    // back points past it.
    size_t segment = static_cast<size_t>(size) + sizeof(int);
    int id = shmget(IPC_PRIVATE, segment, IPC_CREAT | 0644);
    if (id < 0) {
        int e = errno;
        ZOZOFPrintf(stderr, "VURE ERROR (ZOZOUserSharedMemory): shmget failed (arena size %d)\n",
                    static_cast<int>(segment));
        errno = e;
        perror("shmget");
        return nullptr;
    }
    void *base = shmat(id, nullptr, 0);
    if (base == reinterpret_cast<void *>(-1)) {
        int e = errno;
        // The segment is removed here because the caller never sees its id, so nothing else could
        // remove it.
        shmctl(id, IPC_RMID, nullptr);
        ZOZOFPrintf(stderr,
                    "VURE ERROR (ZOZOUserSharedMemory): shmat failed (arena size %d, shmid %d)\n",
                    static_cast<int>(segment), id);
        errno = e;
        perror("shmat");
        return nullptr;
    }
    // Marked for removal at once, so that a killed process leaves nothing.
    shmctl(id, IPC_RMID, nullptr);
    *static_cast<int *>(base) = id;
    void *handle = static_cast<char *>(base) + sizeof(int);
    ZOZOArenaMallocInit(handle, size);
    // A zero lock means lock creation failed; detaching now also frees the segment, which is
    // already marked for removal.
    if (arenaOf(handle)->lock == 0) { // an arena without its lock is unusable
        shmdt(base);
        return nullptr;
    }
    return handle;
}

void ZOZODeleteUserSharedMemory(void *handle)
{
    if (handle == nullptr)
        return;
    // The lock is released before detaching because it is held in the arena header, which the
    // detach unmaps.
    ZOZOArenaCleanup(handle);
    // The id word is not needed for removal: the segment was marked for
    // removal at creation and goes with this last detach.
    shmdt(static_cast<char *>(handle) - sizeof(int));
}

void ZOZOArenaMallocInit(void *handle, unsigned bytes)
{
    if (handle == nullptr)
        return;
    ArenaHeader *a = arenaOf(handle);
    a->usedList = 0;
    a->lock = ZOZOipcNewLock();
    // Too small for the arena header plus one block header: the free list stays empty and every
    // ZOZOArenaMalloc on this arena returns null.
    if (bytes < kFirstBlock + kHeader) {
        a->freeList = 0;
        return;
    }
    a->freeList = kFirstBlock;
    BlockHeader *b = blockAt(a, kFirstBlock);
    // Rounded down to a multiple of 4, so every block size and every offset stays 4-aligned.
    b->size = (bytes - kFirstBlock - kHeader) & ~3u;
    b->next = 0;
    b->prev = 0;
}

void *ZOZOArenaMalloc(unsigned size, void *handle)
{
    // Larger sizes would wrap to a small value when rounded up to a multiple of 4.
    if (handle == nullptr || size > 0xfffffffcu)
        return nullptr;
    size = (size + 3) & ~3u;
    ArenaHeader *a = arenaOf(handle);
    ZOZOipcSetLock(ZOZOptr, a->lock);
    uint32_t off = a->freeList;
    // First fit: the lowest-addressed free block that is large enough.
    while (off != 0 && blockAt(a, off)->size < size)
        off = blockAt(a, off)->next;
    if (off == 0) {
        ZOZOipcUnsetLock(ZOZOptr, a->lock);
        return nullptr;
    }
    BlockHeader *b = blockAt(a, off);
    // Splits only when the leftover exceeds kSplitSlack; the remainder lies between b and b's old
    // successor, so it takes b's list place without breaking address order. Otherwise the caller
    // gets the whole block, slack included.
    if (b->size - size > kSplitSlack) {
        uint32_t rest = off + kHeader + size;
        blockAt(a, rest)->size = b->size - size - kHeader;
        replaceInFreeList(a, b, rest);
        b->size = size;
    } else {
        replaceInFreeList(a, b, 0);
    }
    // The used list is unordered: a new block is pushed at its head.
    b->prev = 0;
    b->next = a->usedList;
    if (a->usedList != 0)
        blockAt(a, a->usedList)->prev = off;
    a->usedList = off;
    ZOZOipcUnsetLock(ZOZOptr, a->lock);
    return reinterpret_cast<char *>(b) + kHeader;
}

void ZOZOArenaFree(void *address, void *handle)
{
    if (address == nullptr || handle == nullptr)
        return;
    ArenaHeader *a = arenaOf(handle);
    // The header sits kHeader bytes before the payload; address must be a pointer that
    // ZOZOArenaMalloc returned for this arena.
    uint32_t off = offsetOf(a, static_cast<char *>(address) - kHeader);
    BlockHeader *b = blockAt(a, off);
    ZOZOipcSetLock(ZOZOptr, a->lock);
    if (b->prev != 0)
        blockAt(a, b->prev)->next = b->next;
    else
        a->usedList = b->next;
    if (b->next != 0)
        blockAt(a, b->next)->prev = b->prev;
    insertInFreeList(a, off);
    // The successor is merged first, so that if the predecessor then absorbs b, it also takes in
    // what b absorbed.
    absorbSuccessor(a, off);
    // b->prev now names b's lower free neighbour in address order; it is merged only when it ends
    // exactly at off.
    if (b->prev != 0 && b->prev + kHeader + blockAt(a, b->prev)->size == off)
        absorbSuccessor(a, b->prev);
    ZOZOipcUnsetLock(ZOZOptr, a->lock);
}

void ZOZOArenaCleanup(void *handle)
{
    if (handle == nullptr)
        return;
    ZOZOipcFreeLock(ZOZOptr, arenaOf(handle)->lock);
    // A zero lock marks the arena as unusable, which is the same test ZOZOUserSharedMemory applies
    // after init.
    arenaOf(handle)->lock = 0;
}

} // extern "C"
