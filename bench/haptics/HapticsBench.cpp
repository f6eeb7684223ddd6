// Speed goals of the haptic layer:
//   one servo tick (proxy + contact query): p99 <= 20 us with 100 000 cubes,
//     <= 50 us with a 100 000-triangle mesh, and <= 2x the cost at 1 000 cubes;
//   tick interval under CPU load: >= 99 % of periods within 1.05 ms;
//   republishing after a change of 40 cubes in a 100 000-cube scene: <= 200 us;
//   a free 20 mm jump of the tip: the proxy at the tip in the same tick;
//   a late tick: full stiffness again within 20 ms.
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
#include "haptics/internal/ServoTick.h"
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

// A free 20 mm jump of the tip where levels of the index are in use: a
// carved block (a 32 mm cube with 1 mm cubes over its top face, a trench
// 1 mm wide left open in them, and rows of 2 mm and 4 mm cubes beside it),
// the tip jumping 20 mm along the trench and back. Reports how many ticks the
// proxy needs to reach the tip (goal: 1), the cost of the jump tick, and (in
// BM_FreeJumpCells, the same search without the scene) the grid cells it
// visited against the per-tick budget.
template <class AddCube> void carvedBlockWithTrench(AddCube &&add)
{
    add(0.0, 0.0, 0.0, 32.0);
    for (int i = -15; i < 15; ++i)
        for (int k = -15; k < 15; ++k)
            if (k != 0) // the trench: z from 0 to 1
                add(i + 0.5, 16.5, k + 0.5, 1.0);
    for (int i = -7; i < 7; ++i) {
        add(2.0 * i + 1, 17.0, -20.0, 2.0);
        add(4.0 * i + 2, 18.0, 20.0, 4.0);
    }
}
const double kTrenchY_mm = 16.5, kTrenchZ_mm = 0.5;

void BM_FreeJumpToTip(benchmark::State &state)
{
    BenchScene s("bench free jump");
    s.scene.beginEditBatch();
    carvedBlockWithTrench([&](double x, double y, double z, double size) {
        s.addCube({x, y, z}, size);
    });
    s.scene.endEditBatch();
    const gstPoint a{-10, kTrenchY_mm, kTrenchZ_mm}, b{10, kTrenchY_mm, kTrenchZ_mm};
    s.stylus.setPosition(a);
    s.scene.runServoTicks(600);
    TickTimes times;
    double worst_ticks = 0, total_ticks = 0, jumps = 0;
    bool there = true;
    for (auto _ : state) {
        const gstPoint to = there ? b : a;
        there = !there;
        s.stylus.setPosition(to);
        times.measure([&] { s.scene.runServoTicks(1); });
        int ticks = 1;
        gstPoint p;
        s.phantom.getSCP_WC(p);
        while (std::fabs(p.x - to.x) + std::fabs(p.y - to.y) + std::fabs(p.z - to.z) > 1e-6 &&
               ticks < 100) {
            s.scene.runServoTicks(1);
            s.phantom.getSCP_WC(p);
            ++ticks;
        }
        worst_ticks = std::max(worst_ticks, double(ticks));
        total_ticks += ticks;
        jumps += 1;
    }
    times.report(state);
    state.counters["ticks_to_tip_mean"] = total_ticks / jumps;
    state.counters["ticks_to_tip_max"] = worst_ticks;
}
BENCHMARK(BM_FreeJumpToTip)->Iterations(2000);

void BM_FreeJumpCells(benchmark::State &state)
{
    using namespace voxhaptics;
    SnapshotPublisher world;
    std::uint32_t id = 0;
    carvedBlockWithTrench([&](double x, double y, double z, double size) {
        const Vec3 c{x, y, z};
        const double h = size / 2;
        CollisionPrimitive p;
        p.shape_id = ++id;
        p.half_extent_mm = {h, h, h};
        p.local_from_world.offset = -c;
        p.bounds_min_mm = c - Vec3{h, h, h};
        p.bounds_max_mm = c + Vec3{h, h, h};
        world.stageInsertion(p);
    });
    world.commit();
    ProxySolver solver;
    solver.reset({-10, kTrenchY_mm, kTrenchZ_mm});
    bool there = true;
    double cells = 0, n = 0, at_tip = 0;
    for (auto _ : state) {
        const Vec3 to{there ? 10.0 : -10.0, kTrenchY_mm, kTrenchZ_mm};
        there = !there;
        solver.update(world.current(), to);
        cells += solver.lastQueryCounters().cells_visited;
        at_tip += length(solver.proxy() - to) < 1e-9 ? 1 : 0;
        n += 1;
    }
    state.counters["cells_per_jump"] = cells / n;
    state.counters["at_tip_pct"] = 100.0 * at_tip / n;
    state.counters["budget_cells"] = ProxySolver::kSearchBudgetCells;
}
BENCHMARK(BM_FreeJumpCells)->Iterations(20000);

// A tip held 2 mm in a floor at full force, with the shipped timing (500 ms
// start ramp). One late tick (range 0 = 1) or a 200 ms outage of the device
// (range 0 = 0): milliseconds from the end of the fault to full stiffness
// again (goal after a late tick: <= 20 ms).
void BM_RecoveryToFullStiffness(benchmark::State &state)
{
    using namespace voxhaptics;
    const bool late_tick = state.range(0) != 0;
    struct Device : HapticDevice {
        Vec3 position_mm{0, 5, 0};
        bool answering = true;
        Vec3 force_n;
        bool read(StylusSample &out) noexcept override
        {
            if (answering)
                out.position_mm = position_mm;
            return answering;
        }
        void writeForce(const Vec3 &f) noexcept override { force_n = f; }
        const char *backendName() const noexcept override { return "bench"; }
    };
    SnapshotPublisher world;
    CollisionPrimitive floor;
    floor.shape_id = 1;
    floor.half_extent_mm = {100, 50, 100};
    floor.local_from_world.offset = {0, 50, 0};
    floor.bounds_min_mm = {-100, -100, -100};
    floor.bounds_max_mm = {100, 0, 100};
    world.stageInsertion(floor);
    world.commit();
    ContactEventRing events;
    Device device;
    SeqLockCell<StylusState> stylus_state;
    const DeviceConfig config;
    ServoTick tick(world, events, device, stylus_state, config);
    tick.run(0);
    device.position_mm = {0, -2, 0};
    for (int i = 0; i < 1000; ++i)
        tick.run(0);
    const double full_n = device.force_n.y;
    double worst_ms = 0, total_ms = 0, n = 0;
    for (auto _ : state) {
        if (late_tick) {
            tick.run(std::int64_t(config.late_limit_us) * 1000 + 500'000);
        } else {
            device.answering = false;
            for (int i = 0; i < 200; ++i)
                tick.run(0);
            device.answering = true;
        }
        int ticks = 0;
        while (std::fabs(device.force_n.y - full_n) > 1e-6 * full_n && ticks < 5000) {
            tick.run(0);
            ++ticks;
        }
        const double ms = ticks * config.period_us / 1000.0;
        worst_ms = std::max(worst_ms, ms);
        total_ms += ms;
        n += 1;
    }
    state.counters["ms_to_full_stiffness_mean"] = total_ms / n;
    state.counters["ms_to_full_stiffness_max"] = worst_ms;
    state.counters["full_force_n"] = full_n;
}
BENCHMARK(BM_RecoveryToFullStiffness)->Arg(1)->Arg(0)->Iterations(50);

} // namespace

BENCHMARK_MAIN();
