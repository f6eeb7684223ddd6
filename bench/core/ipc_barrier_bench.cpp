// Barrier round trip: n threads pass one barrier; one iteration is one
// passage of all n. Our barrier against pthread_barrier_wait in the same run.
#include <benchmark/benchmark.h>

#include <pthread.h>
#include <thread>
#include <vector>

#include "core/ipc_internal.h"

namespace {

// Runs `pass` in n threads for the benchmark's iteration count; the timed
// loop is the calling thread's, the other n - 1 threads keep pace with it.
template <class Pass> void roundTrips(benchmark::State &state, Pass pass)
{
    const int n = static_cast<int>(state.range(0));
    const auto iterations = state.max_iterations;
    std::vector<std::thread> others;
    for (int i = 1; i < n; ++i)
        others.emplace_back([&] {
            for (benchmark::IterationCount k = 0; k < iterations; ++k)
                pass();
        });
    for (auto _ : state)
        pass();
    for (auto &t : others)
        t.join();
}

// One barrier per thread count for the whole run: the arena never frees.
ZOZO_BARRIER_ST *barrierFor(int n)
{
    static ZOZO_ST zozo = [] {
        ZOZO_ST z{};
        ZOZOipcInit(&z, 4096);
        return z;
    }();
    static ZOZO_BARRIER_ST *barriers[16] = {};
    if (barriers[n] == nullptr)
        barriers[n] = ZOZOipcNewBarrier(&zozo);
    return barriers[n];
}

void BM_ZozoBarrier(benchmark::State &state)
{
    const int n = static_cast<int>(state.range(0));
    ZOZO_BARRIER_ST *barrier = barrierFor(n);
    if (barrier == nullptr) {
        state.SkipWithError("no barrier");
        return;
    }
    roundTrips(state, [&] { ZOZOipcBarrier(nullptr, barrier, n); });
}

void BM_PthreadBarrier(benchmark::State &state)
{
    pthread_barrier_t barrier;
    pthread_barrier_init(&barrier, nullptr, static_cast<unsigned>(state.range(0)));
    roundTrips(state, [&] { pthread_barrier_wait(&barrier); });
    pthread_barrier_destroy(&barrier);
}
} // namespace

// Pairs side by side, so that a change of machine load between them shows;
// run with --benchmark_enable_random_interleaving=true for a fairer mix.
#define ZOZO_BARRIER_PAIR(n)                                                                       \
    BENCHMARK(BM_ZozoBarrier)->Arg(n)->UseRealTime()->Repetitions(9)->ReportAggregatesOnly(true);  \
    BENCHMARK(BM_PthreadBarrier)->Arg(n)->UseRealTime()->Repetitions(9)->ReportAggregatesOnly(true)
ZOZO_BARRIER_PAIR(2);
ZOZO_BARRIER_PAIR(3);
ZOZO_BARRIER_PAIR(4);
ZOZO_BARRIER_PAIR(8);
