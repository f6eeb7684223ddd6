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
template <class Pass>
void roundTrips(benchmark::State &state, Pass pass)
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

void BM_ZozoBarrier(benchmark::State &state)
{
    static ZOZO_ST zozo = [] {
        ZOZO_ST z{};
        ZOZOipcInit(&z, 4096);
        return z;
    }();
    ZOZO_BARRIER_ST *barrier = ZOZOipcNewBarrier(&zozo);
    const int n = static_cast<int>(state.range(0));
    roundTrips(state, [&] { ZOZOipcBarrier(&zozo, barrier, n); });
    ZOZOipcFreeBarrier(&zozo, barrier);
}

void BM_PthreadBarrier(benchmark::State &state)
{
    pthread_barrier_t barrier;
    pthread_barrier_init(&barrier, nullptr, static_cast<unsigned>(state.range(0)));
    roundTrips(state, [&] { pthread_barrier_wait(&barrier); });
    pthread_barrier_destroy(&barrier);
}

void threadCounts(benchmark::internal::Benchmark *b)
{
    for (int n : {2, 3, 4, 8})
        b->Arg(n);
    b->UseRealTime()->Repetitions(7)->ReportAggregatesOnly(true)->MinTime(0.2);
}

} // namespace

BENCHMARK(BM_ZozoBarrier)->Apply(threadCounts);
BENCHMARK(BM_PthreadBarrier)->Apply(threadCounts);
