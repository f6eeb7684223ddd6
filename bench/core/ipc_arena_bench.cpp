// User-arena allocation against the C library: a working set of 64 live
// blocks, one freed and one allocated per iteration, sizes 16..527 bytes.
#include <benchmark/benchmark.h>

#include <array>
#include <cstdlib>

#include "core/ipc_internal.h"

namespace {

constexpr int kLive = 64;

// Maps k to a block size from 16 to 527: k * 2654435761 wraps in unsigned, then is shifted right 7
// and taken mod 512; for k = 1 that is 20737779 % 512 = 243, so 259 bytes.
unsigned sizeFor(unsigned k) { return 16 + (k * 2654435761u >> 7) % 512; }

template <class Alloc, class Free> void churn(benchmark::State &state, Alloc alloc, Free release)
{
    std::array<void *, kLive> live{};
    for (int i = 0; i < kLive; ++i)
        live[i] = alloc(sizeFor(i));
    // Starting at kLive makes the first iteration free slot 0, the oldest block, so exactly 64
    // blocks stay live.
    unsigned k = kLive;
    for (auto _ : state) {
        unsigned slot = k % kLive;
        release(live[slot]);
        live[slot] = alloc(sizeFor(k++));
        benchmark::DoNotOptimize(live[slot]);
    }
    // Freeing every block here leaves the allocator empty before the arena is deleted.
    for (void *p : live)
        release(p);
}

void BM_ArenaMallocFree(benchmark::State &state)
{
    void *arena = ZOZOUserSharedMemory(1 << 20);
    churn(
        state, [&](unsigned n) { return ZOZOArenaMalloc(n, arena); },
        [&](void *p) { ZOZOArenaFree(p, arena); });
    // Runs only after churn has released all 64 blocks back to this arena.
    ZOZODeleteUserSharedMemory(arena);
}

void BM_LibcMallocFree(benchmark::State &state)
{
    churn(
        state, [](unsigned n) { return std::malloc(n); }, [](void *p) { std::free(p); });
}

} // namespace

BENCHMARK(BM_ArenaMallocFree);
BENCHMARK(BM_LibcMallocFree);
