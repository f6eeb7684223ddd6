// The Scramnet lock and allocator. Lock + unlock uncontended (the header lock
// and a lock on an application word) and with two threads taking turns,
// against a pthread mutex; ZOZOScramnetMalloc/Free against malloc/free, one
// size at a time and as a mixed pattern of live blocks.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <mutex>
#include <random>
#include <string>
#include <unistd.h>
#include <vector>

#include "core/runtime.h"

namespace {

// One runtime per bench process, its block a System V segment of 4 MiB with a
// 2 MiB allocator arena.
void configureOnce()
{
    static std::once_flag once;
    std::call_once(once, [] {
        setenv("HOME", "/nonexistent", 1);
        setenv("ZOZO_HOME", "/nonexistent", 1);
        static std::string walls = "walls *", memsize = "scramnetmemsize 0x400000",
                           key = "simscramkey " + std::to_string(0x5b000000 | (getpid() & 0xffff));
        static char *defaults[] = {&walls[0], &memsize[0], &key[0], nullptr};
        ZOZOSetOption(ZOZO_SCRAMNET_ARENASIZE, 0x200000);
        ZOZOConfigure(nullptr, nullptr, defaults);
    });
}

void BM_ScramHeaderLockUnlock(benchmark::State &state)
{
    configureOnce();
    for (auto _ : state) {
        ZOZOScramLock(ZOZOptr);
        ZOZOScramUnlock(ZOZOptr);
    }
}

unsigned *lockWord()
{
    configureOnce();
    static auto *word = static_cast<unsigned *>(ZOZOScramAlloc(ZOZOptr, 77, 64, nullptr));
    return word;
}

// With several threads, each iteration is one lock + unlock of the same word.
void BM_ScramWordLockUnlock(benchmark::State &state)
{
    unsigned *word = lockWord();
    for (auto _ : state) {
        ZOZOScramSetLock(ZOZOptr, word);
        benchmark::DoNotOptimize(word[1]++);
        ZOZOScramUnsetLock(ZOZOptr, word);
    }
}

void BM_PthreadMutexLockUnlock(benchmark::State &state)
{
    static pthread_mutex_t mutex = PTHREAD_MUTEX_INITIALIZER;
    static unsigned counter = 0;
    for (auto _ : state) {
        pthread_mutex_lock(&mutex);
        benchmark::DoNotOptimize(counter++);
        pthread_mutex_unlock(&mutex);
    }
}

template <class Alloc, class Free> void oneSize(benchmark::State &state, Alloc alloc, Free release)
{
    const auto size = static_cast<unsigned>(state.range(0));
    for (auto _ : state) {
        void *p = alloc(size);
        benchmark::DoNotOptimize(p);
        release(p);
    }
}

// 256 live blocks of 8 .. 1024 bytes; each iteration frees a random one and
// allocates a new one in its place.
template <class Alloc, class Free> void mixed(benchmark::State &state, Alloc alloc, Free release)
{
    std::mt19937 random(42);
    std::uniform_int_distribution<unsigned> sizes(8, 1024), slots(0, 255);
    std::vector<void *> live(256);
    for (auto &p : live)
        p = alloc(sizes(random));
    for (auto _ : state) {
        void *&p = live[slots(random)];
        release(p);
        p = alloc(sizes(random));
        benchmark::DoNotOptimize(p);
    }
    for (void *p : live)
        release(p);
}

void BM_ScramnetMallocFree(benchmark::State &state)
{
    configureOnce();
    oneSize(state, ZOZOScramnetMalloc, ZOZOScramnetFree);
}

void BM_MallocFree(benchmark::State &state)
{
    oneSize(
        state, [](unsigned n) { return malloc(n); }, free);
}

void BM_ScramnetMallocMixed(benchmark::State &state)
{
    configureOnce();
    mixed(state, ZOZOScramnetMalloc, ZOZOScramnetFree);
}

void BM_MallocMixed(benchmark::State &state)
{
    mixed(
        state, [](unsigned n) { return malloc(n); }, free);
}

} // namespace

BENCHMARK(BM_ScramHeaderLockUnlock);
BENCHMARK(BM_ScramWordLockUnlock)->Threads(1)->Threads(2)->UseRealTime();
BENCHMARK(BM_PthreadMutexLockUnlock)->Threads(1)->Threads(2)->UseRealTime();
BENCHMARK(BM_ScramnetMallocFree)->Arg(16)->Arg(256)->Arg(4096);
BENCHMARK(BM_MallocFree)->Arg(16)->Arg(256)->Arg(4096);
BENCHMARK(BM_ScramnetMallocMixed);
BENCHMARK(BM_MallocMixed);

int main(int argc, char **argv)
{
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    // The block and the arenas go with the runtime.
    if (ZOZOptr) {
        ZOZOScramClose(ZOZOptr);
        ZOZOMallocCleanup(ZOZOptr);
        ZOZOipcCleanup(ZOZOptr);
    }
    return 0;
}
