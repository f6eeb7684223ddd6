#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <limits>
#include <map>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "HapticSceneFixture.h"
#include "haptics/internal/PhantomBackend.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kCubes = 10000;
constexpr double kHalf_mm = 0.5; // unit cubes
constexpr std::uint64_t kNever = std::numeric_limits<std::uint64_t>::max();

// Cube i sits on an integer grid; centres repeat every 2000 cubes.
gstPoint centreOf(int i)
{
    return {double(i % 20) - 10, double((i / 20) % 20) - 10, double((i / 400) % 5) - 2};
}

// Contact events as the callbacks saw them, per shape. Touched the callbacks
// only from updateEvents: the frames thread, then the main thread after it
// has been joined.
struct EventLog {
    std::map<std::uint32_t, int> last_event; // shape id -> last event id
    int events = 0;
    int out_of_turn = 0;
    std::atomic<int> touches{0};

    static void record(gstTransform *node, void *data, void *user)
    {
        auto *log = static_cast<EventLog *>(user);
        const int id = static_cast<gstEvent *>(data)->id;
        const std::uint32_t shape = static_cast<gstShape *>(node)->getShapeId();
        auto found = log->last_event.find(shape);
        // TOUCHED first, then strictly the other one each time.
        const int expected = found == log->last_event.end() || found->second == gstShape::UNTOUCHED
                                 ? gstShape::TOUCHED
                                 : gstShape::UNTOUCHED;
        if (id != expected)
            ++log->out_of_turn;
        log->last_event[shape] = id;
        ++log->events;
        if (id == gstShape::TOUCHED)
            log->touches.fetch_add(1);
    }
};

// One thread adds and removes 10 000 cubes while the real-time loop renders
// them and another thread drains events and graphics, moves the stylus and
// samples what the servo loop publishes. Afterwards: no contact event was
// dropped, touched and untouched alternate for every shape, and no sampled
// tick moved the proxy into a cube that its snapshot held (a cube may appear
// around the proxy, never the proxy enter a cube). Under ThreadSanitizer this
// also checks the snapshot hand-over and the event ring.
TEST(ConcurrentEdits, TenThousandCubesComeAndGoWhileTheServoLoopRuns)
{
    HapticSceneFixture f("stress");
    f.scene.startServoLoop();
    ASSERT_TRUE(f.scene.servoLoopRunning());

    EventLog log;
    // Written by the editor only; read after it has been joined.
    std::vector<std::uint64_t> added_in(kCubes, kNever), removed_in(kCubes, kNever);
    // Written by the frames thread only.
    std::vector<voxhaptics::StylusState> samples;
    samples.reserve(1 << 18);

    std::atomic<bool> editing{true};
    std::thread frames([&] {
        int frame = 0;
        std::uint64_t last_tick = 0;
        while (editing.load()) {
            const double a = frame++ * 0.05;
            f.stylus.setPosition({8 * std::cos(a), 8 * std::sin(a), 2 * std::sin(3 * a)});
            f.scene.updateEvents();
            f.scene.updateGraphics();
            const voxhaptics::StylusState s = f.phantom.backend().state.load();
            if (s.tick != last_tick && samples.size() < samples.capacity()) {
                samples.push_back(s);
                last_tick = s.tick;
            }
            std::this_thread::yield();
        }
    });
    std::thread editor([&] {
        std::vector<gstSeparator *> seps;
        std::vector<gstCube *> cubes;
        std::vector<int> index;
        auto retire = [&](std::size_t k) {
            f.root.removeChild(seps[k]);
            removed_in[std::size_t(index[k])] = f.scene.getCollisionGeneration();
            delete cubes[k];
            delete seps[k];
        };
        for (int i = 0; i < kCubes; ++i) {
            auto *sep = new gstSeparator();
            auto *cube = new gstCube();
            cube->setEventCallback(EventLog::record, &log);
            cube->setWidth(2 * kHalf_mm);
            cube->setHeight(2 * kHalf_mm);
            cube->setLength(2 * kHalf_mm);
            sep->setTranslate(centreOf(i));
            sep->addChild(cube);
            f.root.addChild(sep);
            added_in[std::size_t(i)] = f.scene.getCollisionGeneration();
            seps.push_back(sep);
            cubes.push_back(cube);
            index.push_back(i);
            if (i % 20 == 0) // let the servo loop see many intermediate snapshots
                std::this_thread::sleep_for(std::chrono::microseconds(200));
            if (seps.size() > 400) { // keep a few hundred alive under the stylus
                retire(0);
                seps.erase(seps.begin());
                cubes.erase(cubes.begin());
                index.erase(index.begin());
            }
        }
        // Keep the last cubes until the stylus has touched something (with
        // a generous bound, so a starved machine cannot hang the test).
        const auto deadline = Clock::now() + std::chrono::seconds(20);
        while (log.touches.load() == 0 && Clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        for (std::size_t k = 0; k < seps.size(); ++k)
            retire(k);
        editing.store(false);
    });
    editor.join();
    frames.join();
    f.scene.stopServoLoop();
    f.scene.updateEvents();

    const voxhaptics::ServoLoopStats stats = f.scene.getServoLoopStats();
    EXPECT_GT(stats.ticks, 0u);
    EXPECT_EQ(stats.dropped_events, 0u);
    EXPECT_GT(log.touches.load(), 0) << "the stylus never touched a cube";
    EXPECT_EQ(log.out_of_turn, 0) << "of " << log.events << " events";

    // Cubes by centre: at most five over the run share one.
    std::map<std::array<long, 3>, std::vector<int>> at;
    for (int i = 0; i < kCubes; ++i) {
        const gstPoint c = centreOf(i);
        at[{std::lround(c.x), std::lround(c.y), std::lround(c.z)}].push_back(i);
    }
    auto deepInside = [](const voxhaptics::Vec3 &p, const gstPoint &c) {
        return std::fabs(p.x - c.x) < kHalf_mm - 1e-7 && std::fabs(p.y - c.y) < kHalf_mm - 1e-7 &&
               std::fabs(p.z - c.z) < kHalf_mm - 1e-7;
    };
    auto within = [](const voxhaptics::Vec3 &p, const gstPoint &c) {
        return std::fabs(p.x - c.x) <= kHalf_mm + 1e-7 && std::fabs(p.y - c.y) <= kHalf_mm + 1e-7 &&
               std::fabs(p.z - c.z) <= kHalf_mm + 1e-7;
    };
    int entered = 0;
    for (const voxhaptics::StylusState &s : samples) {
        const voxhaptics::Vec3 &p = s.proxy_world_mm;
        const auto cubes_here = at.find({std::lround(p.x), std::lround(p.y), std::lround(p.z)});
        if (cubes_here == at.end())
            continue;
        for (int i : cubes_here->second) {
            const std::size_t k = std::size_t(i);
            const bool in_snapshot =
                added_in[k] <= s.snapshot_generation && s.snapshot_generation < removed_in[k];
            if (in_snapshot && deepInside(p, centreOf(i)) &&
                !within(s.previous_proxy_world_mm, centreOf(i))) {
                if (++entered <= 5)
                    ADD_FAILURE() << "tick " << s.tick << " moved the proxy into cube " << i
                                  << " from (" << s.previous_proxy_world_mm.x << ", "
                                  << s.previous_proxy_world_mm.y << ", "
                                  << s.previous_proxy_world_mm.z << ") to (" << p.x << ", " << p.y
                                  << ", " << p.z << ")";
            }
        }
    }
    EXPECT_EQ(entered, 0);
    EXPECT_FALSE(samples.empty());
}

} // namespace
