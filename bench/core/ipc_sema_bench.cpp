// Semaphore hand-off between two threads: one iteration is a V to the other
// thread and a P for its answer (two hand-offs). POSIX sem_t for comparison.
#include <benchmark/benchmark.h>

#include <semaphore.h>
#include <thread>

#include "core/ipc_internal.h"

namespace {

// Each iteration the timed thread gives on 0 and takes on 1, while the other thread takes 0 and
// then gives 1, so one iteration is two hand-offs.
template <class Give, class Take> void pingPong(benchmark::State &state, Give give, Take take)
{
    // The other thread must loop exactly as often as the timed loop, or one side blocks forever in
    // take.
    const auto iterations = state.max_iterations;
    std::thread other([&] {
        for (benchmark::IterationCount k = 0; k < iterations; ++k) {
            take(0);
            give(1);
        }
    });
    for (auto _ : state) {
        give(0);
        take(1);
    }
    other.join();
}

void BM_ZozoSemaHandOff(benchmark::State &state)
{
    // Both start at zero, so each P waits for its matching V.
    int sema[2] = {ZOZOipcNewSema(nullptr, 0), ZOZOipcNewSema(nullptr, 0)};
    pingPong(
        state, [&](int i) { ZOZOipcVSema(nullptr, sema[i]); },
        [&](int i) { ZOZOipcPSema(nullptr, sema[i]); });
    ZOZOipcFreeSema(nullptr, sema[0]);
    ZOZOipcFreeSema(nullptr, sema[1]);
}

void BM_PosixSemHandOff(benchmark::State &state)
{
    sem_t sem[2];
    sem_init(&sem[0], 0, 0);
    sem_init(&sem[1], 0, 0);
    pingPong(
        state, [&](int i) { sem_post(&sem[i]); }, [&](int i) { sem_wait(&sem[i]); });
    sem_destroy(&sem[0]);
    sem_destroy(&sem[1]);
}

void BM_ZozoLockUncontended(benchmark::State &state)
{
    int lock = ZOZOipcNewLock();
    for (auto _ : state) {
        ZOZOipcSetLock(nullptr, lock);
        ZOZOipcUnsetLock(nullptr, lock);
    }
    ZOZOipcFreeLock(nullptr, lock);
}

} // namespace

// Real time is used because the timed thread spends most of each hand-off blocked, which CPU time
// would not count.
BENCHMARK(BM_ZozoSemaHandOff)->UseRealTime()->Repetitions(7)->ReportAggregatesOnly(true);
BENCHMARK(BM_PosixSemHandOff)->UseRealTime()->Repetitions(7)->ReportAggregatesOnly(true);
BENCHMARK(BM_ZozoLockUncontended);
