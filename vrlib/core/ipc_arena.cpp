// The runtime's shared arena: one segment carved by a bump allocator during
// start-up and by lock and barrier creation, never freed piece by piece.
#include "core/ipc_internal.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <sys/ipc.h>
#include <sys/shm.h>

namespace {

// Blocks of 8 bytes or more start on an 8-byte boundary, so records holding
// pointers or doubles are aligned on a 64-bit machine; smaller ones pack on 4.
constexpr uintptr_t kWideAlign = 8;

// Start-up carves the arena on one thread, but a lock, a barrier or the
// Scramnet block may be made later from any thread.
std::mutex g_carveMutex;

} // namespace

extern "C" {

void ZOZOipcInit(ZOZO_ST *zozo, unsigned size)
{
    if (zozo == nullptr)
        return;
    int id = shmget(IPC_PRIVATE, size, IPC_CREAT | 0644);
    if (id < 0) {
        int e = errno;
        ZOZOFPrintf(stderr, "VURE ERROR (ZOZOipcInit): shmget failed (size: %d)\n",
                    static_cast<int>(size));
        errno = e;
        perror("shmget");
        ZOZOTerminate(1);
        return;
    }
    void *base = shmat(id, nullptr, 0);
    if (base == reinterpret_cast<void *>(-1)) {
        int e = errno;
        shmctl(id, IPC_RMID, nullptr);
        ZOZOFPrintf(stderr, "VURE ERROR (ZOZOipcInit): shmat failed (shared mem id: %d)\n", id);
        errno = e;
        perror("ZOZOipcInit");
        ZOZOTerminate(1);
        return;
    }
    // Marked for removal at once: the segment then disappears with the last
    // detach, even when the process is killed.
    shmctl(id, IPC_RMID, nullptr);

    auto *d = static_cast<_ZOZOipcdata *>(std::calloc(1, sizeof(_ZOZOipcdata)));
    if (d == nullptr) {
        shmdt(base);
        ZOZOFPrintf(stderr, "VURE ERROR (ZOZOipcInit): memory allocation failed\n");
        perror("calloc");
        ZOZOTerminate(1);
        return;
    }
    d->shmid = id;
    d->base = static_cast<char *>(base);
    d->size = size;
    d->next = d->base;
    zozo->ipc = d;
}

void *ZOZOipcCalloc(ZOZO_ST *zozo, unsigned count, unsigned size)
{
    if (zozo == nullptr || zozo->ipc == nullptr)
        return nullptr;
    _ZOZOipcdata *d = zozo->ipc;
    std::lock_guard<std::mutex> guard(g_carveMutex);
    uint64_t bytes = static_cast<uint64_t>(count) * size;
    uint64_t start = static_cast<uint64_t>(d->next - d->base);
    if (bytes >= kWideAlign)
        start = (start + kWideAlign - 1) & ~static_cast<uint64_t>(kWideAlign - 1);
    if (start > d->size || d->size - start < bytes)
        return nullptr;
    uint64_t end = std::min<uint64_t>(start + ((bytes + 3) & ~static_cast<uint64_t>(3)), d->size);
    char *block = d->base + start;
    d->next = d->base + end;
    std::memset(block, 0, bytes);
    return block;
}

void ZOZOipcFree(void *) {}

void ZOZOipcCleanup(ZOZO_ST *zozo)
{
    if (zozo == nullptr || zozo->ipc == nullptr)
        return;
    // The segment was marked for removal when it was made; detaching the last
    // attachment destroys it.
    shmdt(zozo->ipc->base);
    std::free(zozo->ipc);
    zozo->ipc = nullptr;
}

} // extern "C"
