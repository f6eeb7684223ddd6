// Speed goals of the haptic layer:
//   one servo tick (proxy + contact query): p99 <= 20 us with 100 000 cubes,
//     <= 50 us with a 100 000-triangle mesh, and <= 2x the cost at 1 000 cubes;
//   tick interval under CPU load: >= 99 % of periods within 1.05 ms;
//   republishing after a change of 40 cubes in a 100 000-cube scene: <= 200 us.
// Tick benchmarks report wall time (p50_us, p99_us, max_us) and the thread's
// CPU time (cpu_*): on a loaded machine a wall-time tail that the CPU time
// does not share is preemption, not work.
#include <time.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <memory>
#include <random>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>

#include "haptics/gst.h"
#include "haptics/internal/ProxySolver.h"
#include "haptics/internal/SnapshotPublisher.h"

namespace {

using Clock = std::chrono::steady_clock;

struct BenchScene {
    explicit BenchScene(const std::string &name)
        : stylus(voxhaptics::VirtualStylus::forDevice(name)), phantom(name.c_str())
    {
        scene.setRoot(&root);
        root.addChild(&phantom);
    }
    ~BenchScene()
    {
        scene.stopServoLoop();
        scene.beginEditBatch();
        for (auto &c : cubes)
            c.second->removeChild(c.first.get());
        scene.endEditBatch();
    }
    void addCube(const gstPoint &centre, double size_mm)
    {
        auto cube = std::make_unique<gstCube>();
        auto sep = std::make_unique<gstSeparator>();
        cube->setWidth(size_mm);
        cube->setHeight(size_mm);
        cube->setLength(size_mm);
        sep->setTranslate(centre);
        sep->addChild(cube.get());
        root.addChild(sep.get());
        cubes.emplace_back(std::move(cube), sep.get());
        separators.push_back(std::move(sep));
    }
    voxhaptics::VirtualStylus &stylus;
    gstScene scene;
    gstSeparator root;
    gstPHANToM phantom;
    std::vector<std::unique_ptr<gstSeparator>> separators;
    std::vector<std::pair<std::unique_ptr<gstCube>, gstSeparator *>> cubes;
};

// Random cubes of edge 1 to 4 mm filling a box whose size grows with their
// number, so the local density (what a tick sees) stays like a carved block.
void fillCubes(BenchScene &s, int count, std::mt19937 &rng)
{
    const double half_mm = 0.5 * std::cbrt(double(count)) * 3.0;
    std::uniform_real_distribution<double> pos(-half_mm, half_mm);
    std::uniform_int_distribution<int> size(0, 2);
    s.scene.beginEditBatch();
    for (int i = 0; i < count; ++i)
        s.addCube({pos(rng), pos(rng), pos(rng)}, double(1 << size(rng)));
    s.scene.endEditBatch();
}

// Smooth random stylus path: velocity random walk up to 0.3 m/s, kept in a box.
// The cube benchmarks keep it in the same +-12 mm box (inside the 1 000-cube
// cloud, which spans +-15 mm) at every scene size, so every size is measured
// on the same local density and only the scene around it grows.
constexpr double kCubePathHalf_mm = 12.0;
struct StylusPath {
    StylusPath(double half_mm, unsigned seed) : half_mm(half_mm), rng(seed) {}
    gstPoint next()
    {
        std::normal_distribution<double> jolt(0.0, 0.02);
        for (int a = 0; a < 3; ++a) {
            double &v = a == 0 ? vel.x : a == 1 ? vel.y : vel.z;
            double &p = a == 0 ? pos.x : a == 1 ? pos.y : pos.z;
            v = std::clamp(v + jolt(rng), -0.3, 0.3); // mm per 1 ms tick
            p += v;
            if (std::fabs(p) > half_mm) {
                p = std::copysign(half_mm, p);
                v = -v;
            }
        }
        return pos;
    }
    double half_mm;
    std::mt19937 rng;
    gstPoint pos{0, 0, 0}, vel{0, 0, 0};
};

// CPU time of the calling thread: unlike wall time it does not count the
// time the thread sat preempted, so it shows the work a tick really does.
double threadCpuUs()
{
    timespec ts;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return double(ts.tv_sec) * 1e6 + double(ts.tv_nsec) * 1e-3;
}

double percentile(std::vector<double> &v, double q)
{
    if (v.empty())
        return 0.0;
    const auto k = std::size_t(double(v.size() - 1) * q);
    std::nth_element(v.begin(), v.begin() + std::ptrdiff_t(k), v.end());
    return v[k];
}

// Wall and thread CPU time of each tick: p50, p99, max.
struct TickTimes {
    std::vector<double> wall_us, cpu_us;
    TickTimes()
    {
        wall_us.reserve(1 << 20);
        cpu_us.reserve(1 << 20);
    }
    template <class F> void measure(F &&tick)
    {
        const double c0 = threadCpuUs();
        const auto t0 = Clock::now();
        tick();
        const auto t1 = Clock::now();
        const double c1 = threadCpuUs();
        wall_us.push_back(std::chrono::duration<double, std::micro>(t1 - t0).count());
        cpu_us.push_back(c1 - c0);
    }
    void report(benchmark::State &state)
    {
        state.counters["p50_us"] = percentile(wall_us, 0.5);
        state.counters["p99_us"] = percentile(wall_us, 0.99);
        state.counters["max_us"] = percentile(wall_us, 1.0);
        state.counters["cpu_p50_us"] = percentile(cpu_us, 0.5);
        state.counters["cpu_p99_us"] = percentile(cpu_us, 0.99);
        state.counters["cpu_max_us"] = percentile(cpu_us, 1.0);
    }
};

void BM_ServoTickCubes(benchmark::State &state)
{
    const int count = int(state.range(0));
    BenchScene s("bench cubes " + std::to_string(count));
    std::mt19937 rng(42);
    fillCubes(s, count, rng);
    StylusPath path(kCubePathHalf_mm, 7);
    s.scene.runServoTicks(1); // first tick sets the loop up: not a servo tick's cost
    TickTimes times;
    for (auto _ : state) {
        s.stylus.setPosition(path.next());
        times.measure([&] { s.scene.runServoTicks(1); });
    }
    times.report(state);
}
BENCHMARK(BM_ServoTickCubes)->Arg(1000)->Arg(10000)->Arg(100000)->Iterations(200000);

void BM_ServoTickMesh(benchmark::State &state)
{
    BenchScene s("bench mesh");
    // A bumpy height field of 224 x 224 vertices over 120 x 120 mm: 99 458
    // triangles, front side up.
    const int n = 224;
    const double span_mm = 120.0;
    gstTriPolyMesh mesh;
    for (int i = 0; i < n; ++i)
        for (int j = 0; j < n; ++j) {
            const double x = -span_mm / 2 + span_mm * i / (n - 1);
            const double z = -span_mm / 2 + span_mm * j / (n - 1);
            mesh.createVertex({x, 3 * std::sin(x / 7) * std::cos(z / 9), z}, i * n + j);
        }
    for (int i = 0; i + 1 < n; ++i)
        for (int j = 0; j + 1 < n; ++j) {
            const int a = i * n + j, b = (i + 1) * n + j, c = (i + 1) * n + j + 1,
                      d = i * n + j + 1;
            mesh.createTriPoly(a, d, c, gstTriPolyMesh::kAssignId);
            mesh.createTriPoly(a, c, b, gstTriPolyMesh::kAssignId);
        }
    mesh.initSpatialPartition();
    gstTriPolyMeshHaptic shape(&mesh);
    shape.setTouchableFrom(gstTriPolyMeshHaptic::FRONT_AND_BACK);
    s.root.addChild(&shape);
    state.counters["triangles"] = mesh.getNumPolygons();
    StylusPath path(50.0, 11);
    s.scene.runServoTicks(1);
    TickTimes times;
    for (auto _ : state) {
        s.stylus.setPosition(path.next());
        times.measure([&] { s.scene.runServoTicks(1); });
    }
    times.report(state);
    s.root.removeChild(&shape);
}
BENCHMARK(BM_ServoTickMesh)->Iterations(200000);

// The collision work inside a tick, without the scene around it: the same
// random cubes put straight into a snapshot, the proxy solver driven along the
// same path. Reports thread CPU time and how many cells, bucket entries and
// primitives each update touched (mean and worst), which must not grow with
// the scene.
void BM_ProxyQueryCubes(benchmark::State &state)
{
    using namespace voxhaptics;
    const int count = int(state.range(0));
    SnapshotPublisher world;
    std::mt19937 rng(42);
    const double half_mm = 0.5 * std::cbrt(double(count)) * 3.0;
    std::uniform_real_distribution<double> pos(-half_mm, half_mm);
    std::uniform_int_distribution<int> size(0, 2);
    for (int i = 0; i < count; ++i) {
        const Vec3 centre{pos(rng), pos(rng), pos(rng)};
        const double h = 0.5 * double(1 << size(rng));
        CollisionPrimitive box;
        box.shape_id = std::uint32_t(i + 1);
        box.half_extent_mm = {h, h, h};
        box.local_from_world.offset = -centre;
        box.bounds_min_mm = centre - Vec3{h, h, h};
        box.bounds_max_mm = centre + Vec3{h, h, h};
        world.stageInsertion(box);
    }
    world.commit();
    StylusPath path(kCubePathHalf_mm, 7);
    ProxySolver solver;
    TickTimes times;
    double cells = 0, scanned = 0, tested = 0, updates = 0;
    std::uint32_t worst_cells = 0, worst_entries = 0;
    for (auto _ : state) {
        const gstPoint p = path.next();
        const Vec3 tip{p.x, p.y, p.z};
        times.measure([&] {
            const CollisionSnapshot *snap = world.acquire();
            solver.update(*snap, tip);
            world.release();
        });
        const CollisionQueryCounters &c = solver.lastQueryCounters();
        cells += c.cells_visited;
        scanned += c.entries_scanned;
        tested += c.primitives_tested;
        updates += 1;
        worst_cells = std::max(worst_cells, c.cells_visited);
        worst_entries = std::max(worst_entries, c.entries_scanned);
    }
    times.report(state);
    state.counters["cells_mean"] = cells / updates;
    state.counters["entries_mean"] = scanned / updates;
    state.counters["tested_mean"] = tested / updates;
    state.counters["cells_max"] = worst_cells;
    state.counters["entries_max"] = worst_entries;

    // Shape of the index: occupied pages and buckets, entries per bucket, and
    // how many buckets hold more than one cell (hash collisions).
    const CollisionSnapshot &snap = world.current();
    double pages = 0, buckets = 0, entries = 0, shared = 0, largest = 0;
    for (const CollisionSnapshot::Directory *dir : snap.directories) {
        if (!dir)
            continue;
        for (const CollisionSnapshot::Page *page : dir->pages) {
            if (!page)
                continue;
            ++pages;
            for (const Bucket *b : page->buckets) {
                if (!b)
                    continue;
                ++buckets;
                entries += b->size();
                largest = std::max(largest, double(b->size()));
                for (const IndexEntry &e : *b)
                    if (e.cell_key != b->begin()->cell_key) {
                        ++shared;
                        break;
                    }
            }
        }
    }
    state.counters["index_pages"] = pages;
    state.counters["bucket_entries_mean"] = entries / std::max(1.0, buckets);
    state.counters["bucket_entries_max"] = largest;
    state.counters["buckets_shared_pct"] = 100.0 * shared / std::max(1.0, buckets);
}
BENCHMARK(BM_ProxyQueryCubes)->Arg(1000)->Arg(10000)->Arg(100000)->Iterations(200000);

// 10 s of the real-time loop while two threads burn CPU on this 2-core box.
void BM_TickIntervalUnderLoad(benchmark::State &state)
{
    const bool fifo = state.range(0) != 0;
    for (auto _ : state) {
        setenv("VOXMOLD_HAPTIC_FIFO", fifo ? "1" : "0", 1);
        BenchScene s(fifo ? "bench timing fifo" : "bench timing normal");
        unsetenv("VOXMOLD_HAPTIC_FIFO");
        std::mt19937 rng(3);
        fillCubes(s, 10000, rng);
        std::atomic<bool> burn{true};
        std::vector<std::thread> burners;
        for (int i = 0; i < 2; ++i)
            burners.emplace_back([&] {
                volatile double x = 1.0;
                while (burn.load(std::memory_order_relaxed))
                    x = x * 1.0000001 + 1e-9;
            });
        s.scene.startServoLoop();
        std::this_thread::sleep_for(std::chrono::seconds(10));
        s.scene.stopServoLoop();
        burn.store(false);
        for (auto &t : burners)
            t.join();
        const voxhaptics::ServoLoopStats st = s.scene.getServoLoopStats();
        state.counters["ticks"] = double(st.ticks);
        state.counters["within_1050us_pct"] = st.fraction_within_1050_us * 100.0;
        state.counters["p99_us"] = st.interval_p99_us;
        state.counters["max_us"] = st.interval_max_us;
        state.counters["overruns"] = double(st.overruns);
        state.counters["fifo_granted"] = st.realtime_priority ? 1 : 0;
    }
}
BENCHMARK(BM_TickIntervalUnderLoad)->Arg(0)->Arg(1)->Iterations(1)->Unit(benchmark::kSecond);

// A carve's worth of change: 20 cubes removed, 20 added, in a 100 000 scene.
void BM_Republish40Cubes(benchmark::State &state)
{
    const bool batched = state.range(0) != 0;
    BenchScene s(batched ? "bench republish batched" : "bench republish each");
    std::mt19937 rng(5);
    fillCubes(s, 100000, rng);
    std::uniform_real_distribution<double> pos(-60, 60);
    std::size_t next_removal = 0;
    for (auto _ : state) {
        const auto t0 = Clock::now();
        if (batched)
            s.scene.beginEditBatch();
        for (int i = 0; i < 20; ++i) {
            auto &victim = s.cubes[next_removal++ % s.cubes.size()];
            victim.second->removeChild(victim.first.get());
        }
        for (int i = 0; i < 20; ++i)
            s.addCube({pos(rng), pos(rng), pos(rng)}, 1.0);
        if (batched)
            s.scene.endEditBatch();
        state.SetIterationTime(std::chrono::duration<double>(Clock::now() - t0).count());
    }
}
BENCHMARK(BM_Republish40Cubes)
    ->Arg(1)
    ->Arg(0)
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond)
    ->Iterations(500);

} // namespace

BENCHMARK_MAIN();
