// The runtime user arena behind ZOZOMalloc/ZOZOFree, sized by the
// ZOZO_SHMEM_SIZE option word.
#include "core/ipc_internal.h"
#include "core/runtime.h"

#include <cstdlib>

namespace {

constexpr int kDefaultUserArena = 0x800000; // 8 MiB

void *runtimeArena()
{
    return ZOZOptr != nullptr && ZOZOptr->shmem != nullptr ? ZOZOptr->shmem->arena : nullptr;
}

} // namespace

extern "C" {

void ZOZOMallocInit(ZOZO_ST *zozo)
{
    if (zozo == nullptr)
        return;
    // A reference, not a copy: a negative option word is replaced in ZOZOOptions itself, so later
    // readers of ZOZO_SHMEM_SIZE see the real size, 0x800000.
    int &arena_size = ZOZOOptions[ZOZOOptionWord(ZOZO_SHMEM_SIZE)];
    if (arena_size < 0)
        arena_size = kDefaultUserArena;
    auto *d = static_cast<_ZOZOshmemdata *>(std::calloc(1, sizeof(_ZOZOshmemdata)));
    // On allocation failure zozo->shmem is left as it was.
    if (d == nullptr)
        return;
    d->size = static_cast<unsigned>(arena_size);
    // The descriptor is stored even when the arena handle comes back null.
    d->arena = ZOZOUserSharedMemory(d->size);
    zozo->shmem = d;
}

void *ZOZOMalloc(unsigned size) { return ZOZOArenaMalloc(size, runtimeArena()); }

void ZOZOFree(void *address) { ZOZOArenaFree(address, runtimeArena()); }

void ZOZOMallocCleanup(ZOZO_ST *zozo)
{
    if (zozo == nullptr || zozo->shmem == nullptr)
        return;
    ZOZODeleteUserSharedMemory(zozo->shmem->arena);
    std::free(zozo->shmem);
    // Clearing the pointer makes a second cleanup call return early.
    zozo->shmem = nullptr;
}

} // extern "C"
