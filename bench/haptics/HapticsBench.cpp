// Speed goals of the haptic layer:
//   one servo tick (proxy + contact query): p99 <= 20 us with 100 000 cubes,
//     <= 50 us with a 100 000-triangle mesh, and <= 2x the cost at 1 000 cubes;
//   tick interval under CPU load: >= 99 % of periods within 1.05 ms;
//   republishing after a change of 40 cubes in a 100 000-cube scene: <= 200 us.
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

namespace {

using Clock = std::chrono::steady_clock;

struct BenchScene {
    explicit BenchScene(const std::string &name)
        : stylus(voxhaptics::VirtualStylus::forDevice(name)), phantom(name.c_str()) {
        scene.setRoot(&root);
        root.addChild(&phantom);
    }
    ~BenchScene() {
        scene.stopServoLoop();
        scene.beginEditBatch();
        for (auto &c : cubes)
            c.second->removeChild(c.first.get());
        scene.endEditBatch();
    }
    void addCube(const gstPoint &centre, double size_mm) {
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
void fillCubes(BenchScene &s, int count, std::mt19937 &rng) {
    const double half_mm = 0.5 * std::cbrt(double(count)) * 3.0;
    std::uniform_real_distribution<double> pos(-half_mm, half_mm);
    std::uniform_int_distribution<int> size(0, 2);
    s.scene.beginEditBatch();
    for (int i = 0; i < count; ++i)
        s.addCube({pos(rng), pos(rng), pos(rng)}, double(1 << size(rng)));
    s.scene.endEditBatch();
}

// Smooth random stylus path: velocity random walk up to 0.3 m/s, kept in a box.
struct StylusPath {
    StylusPath(double half_mm, unsigned seed) : half_mm(half_mm), rng(seed) {}
    gstPoint next() {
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

void reportTickTimes(benchmark::State &state, std::vector<double> &us) {
    std::sort(us.begin(), us.end());
    if (us.empty())
        return;
    state.counters["p50_us"] = us[us.size() / 2];
    state.counters["p99_us"] = us[std::size_t(double(us.size() - 1) * 0.99)];
    state.counters["max_us"] = us.back();
}

void BM_ServoTickCubes(benchmark::State &state) {
    const int count = int(state.range(0));
    BenchScene s("bench cubes " + std::to_string(count));
    std::mt19937 rng(42);
    fillCubes(s, count, rng);
    StylusPath path(0.5 * std::cbrt(double(count)) * 3.0, 7);
    std::vector<double> us;
    us.reserve(1 << 20);
    for (auto _ : state) {
        s.stylus.setPosition(path.next());
        const auto t0 = Clock::now();
        s.scene.runServoTicks(1);
        us.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
    }
    reportTickTimes(state, us);
}
BENCHMARK(BM_ServoTickCubes)->Arg(1000)->Arg(10000)->Arg(100000)->Iterations(200000);

void BM_ServoTickMesh(benchmark::State &state) {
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
    std::vector<double> us;
    us.reserve(1 << 20);
    for (auto _ : state) {
        s.stylus.setPosition(path.next());
        const auto t0 = Clock::now();
        s.scene.runServoTicks(1);
        us.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
    }
    reportTickTimes(state, us);
    s.root.removeChild(&shape);
}
BENCHMARK(BM_ServoTickMesh)->Iterations(200000);

// 10 s of the real-time loop while two threads burn CPU on this 2-core box.
void BM_TickIntervalUnderLoad(benchmark::State &state) {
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
void BM_Republish40Cubes(benchmark::State &state) {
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
BENCHMARK(BM_Republish40Cubes)->Arg(1)->Arg(0)->UseManualTime()->Unit(benchmark::kMicrosecond)
    ->Iterations(500);

} // namespace

BENCHMARK_MAIN();
