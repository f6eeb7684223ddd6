#include <atomic>
#include <chrono>
#include <cmath>
#include <thread>

#include <gtest/gtest.h>

#include "HapticSceneFixture.h"

namespace {

// One thread adds and removes 10 000 cubes while the real-time loop renders
// them and another thread drains events and graphics and moves the stylus.
// Under ThreadSanitizer this checks the snapshot hand-over and the event ring.
TEST(ConcurrentEdits, TenThousandCubesComeAndGoWhileTheServoLoopRuns)
{
    HapticSceneFixture f("stress");
    f.scene.startServoLoop();
    ASSERT_TRUE(f.scene.servoLoopRunning());

    std::atomic<bool> editing{true};
    std::atomic<int> events_seen{0};
    std::thread frames([&] {
        int frame = 0;
        while (editing.load()) {
            const double a = frame++ * 0.05;
            f.stylus.setPosition({8 * std::cos(a), 8 * std::sin(a), 2 * std::sin(3 * a)});
            f.scene.updateEvents();
            f.scene.updateGraphics();
            std::this_thread::yield();
        }
    });
    std::thread editor([&] {
        std::vector<gstSeparator *> seps;
        std::vector<gstCube *> cubes;
        for (int i = 0; i < 10000; ++i) {
            auto *sep = new gstSeparator();
            auto *cube = new gstCube();
            cube->setEventCallback(
                [](gstTransform *, void *, void *user) {
                    static_cast<std::atomic<int> *>(user)->fetch_add(1);
                },
                &events_seen);
            cube->setWidth(1);
            cube->setHeight(1);
            cube->setLength(1);
            sep->setTranslate(
                {double(i % 20) - 10, double((i / 20) % 20) - 10, double((i / 400) % 5) - 2});
            sep->addChild(cube);
            f.root.addChild(sep);
            seps.push_back(sep);
            cubes.push_back(cube);
            if (i % 20 == 0) // let the servo loop see many intermediate snapshots
                std::this_thread::sleep_for(std::chrono::microseconds(200));
            if (seps.size() > 400) { // keep a few hundred alive under the stylus
                f.root.removeChild(seps.front());
                delete cubes.front();
                delete seps.front();
                seps.erase(seps.begin());
                cubes.erase(cubes.begin());
            }
        }
        for (std::size_t i = 0; i < seps.size(); ++i) {
            delete cubes[i];
            delete seps[i];
        }
        editing.store(false);
    });
    editor.join();
    frames.join();
    f.scene.stopServoLoop();
    const voxhaptics::ServoLoopStats stats = f.scene.getServoLoopStats();
    EXPECT_GT(stats.ticks, 0u);
    f.scene.updateEvents();
}

} // namespace
