// Presses of the stylus button as the servo loop counts them: every press,
// however short, once, with the place where it began. Ticks are run one by
// one (runServoTicks), so "between two ticks" is exact, not a matter of time.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#include "HapticSceneFixture.h"

namespace {

// One step of a case: the stylus at (x, y, z) with the button, then `ticks`
// servo ticks (0: the next step follows before any tick sees this one).
struct Step {
    double x, y, z;
    bool button;
    int ticks;
};

struct Press {
    double x, y, z;
};

struct Case {
    const char *name;
    std::vector<Step> steps;
    unsigned long long presses;
    std::vector<Press> latest; // the places of the latest presses, oldest first
};

TEST(StylusPresses, EveryPressIsCountedOnceWithWhereItBegan)
{
    const Case cases[] = {
        {"held over many ticks, moving", {{1, 2, 3, true, 5}, {4, 5, 6, true, 5}}, 1, {{1, 2, 3}}},
        {"down and up between two ticks, released elsewhere",
         {{1, 2, 3, true, 0}, {7, 8, 9, false, 1}},
         1,
         {{1, 2, 3}}},
        {"down for one tick", {{1, 2, 3, true, 1}, {7, 8, 9, false, 1}}, 1, {{1, 2, 3}}},
        {"three presses each seen by a tick",
         {{1, 0, 0, true, 1},
          {1, 0, 0, false, 1},
          {2, 0, 0, true, 1},
          {2, 0, 0, false, 1},
          {3, 0, 0, true, 0},
          {3, 0, 0, false, 1}},
         3,
         {{1, 0, 0}, {2, 0, 0}, {3, 0, 0}}},
        {"two presses between two ticks: both counted, the place is the latest's",
         {{1, 0, 0, true, 0}, {1, 0, 0, false, 0}, {2, 0, 0, true, 0}, {2, 0, 0, false, 1}},
         2,
         {{2, 0, 0}, {2, 0, 0}}},
        {"released and moved without a press", {{1, 0, 0, false, 3}, {5, 0, 0, false, 3}}, 0, {}},
    };
    int device = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        HapticSceneFixture f("press device " + std::to_string(device++));
        f.stylus.set(gstPoint(0, 0, 50), false);
        f.scene.runServoTicks(2);
        for (const Step &s : c.steps) {
            f.stylus.set(gstPoint(s.x, s.y, s.z), s.button);
            f.scene.runServoTicks(s.ticks);
        }
        const unsigned long long count = f.phantom.getStylusPressCount();
        EXPECT_EQ(count, c.presses);
        for (std::size_t i = 0; i < c.latest.size(); ++i) {
            gstPoint p;
            const unsigned long long number = count - c.latest.size() + 1 + i;
            ASSERT_TRUE(f.phantom.getStylusPress(number, p)) << "press " << number;
            EXPECT_DOUBLE_EQ(p.x, c.latest[i].x) << "press " << number;
            EXPECT_DOUBLE_EQ(p.y, c.latest[i].y) << "press " << number;
            EXPECT_DOUBLE_EQ(p.z, c.latest[i].z) << "press " << number;
        }
        gstPoint p;
        EXPECT_FALSE(f.phantom.getStylusPress(0, p));
        EXPECT_FALSE(f.phantom.getStylusPress(count + 1, p)) << "a press not yet made";
    }
}

// The place is the world's: a device placed under a translation reports
// presses where the tip is in the scene, like its position.
TEST(StylusPresses, ThePlaceIsInWorldCoordinates)
{
    voxhaptics::VirtualStylus &stylus = voxhaptics::VirtualStylus::forDevice("placed press device");
    gstScene scene;
    gstSeparator root, placed;
    gstPHANToM phantom("placed press device");
    scene.setRoot(&root);
    root.addChild(&placed);
    placed.setTranslate(gstPoint(10, 20, 30));
    placed.addChild(&phantom);
    stylus.set(gstPoint(1, 2, 3), true);
    stylus.set(gstPoint(5, 5, 5), false);
    scene.runServoTicks(1);
    gstPoint tip, pressed;
    phantom.getPosition_WC(tip);
    ASSERT_TRUE(phantom.getStylusPress(1, pressed));
    EXPECT_DOUBLE_EQ(tip.x, 15.0);
    EXPECT_DOUBLE_EQ(pressed.x, 11.0);
    EXPECT_DOUBLE_EQ(pressed.y, 22.0);
    EXPECT_DOUBLE_EQ(pressed.z, 33.0);
}

TEST(StylusPresses, OnlyTheLatestPressesKeepTheirPlaceButAllAreCounted)
{
    HapticSceneFixture f("many presses device");
    const int n = gstPHANToM::kRememberedPresses + 5;
    for (int i = 1; i <= n; ++i) {
        f.stylus.set(gstPoint(i, 0, 0), true);
        f.scene.runServoTicks(1);
        f.stylus.set(gstPoint(i, 0, 0), false);
        f.scene.runServoTicks(1);
    }
    ASSERT_EQ(f.phantom.getStylusPressCount(), (unsigned long long)n);
    gstPoint p;
    EXPECT_FALSE(f.phantom.getStylusPress(n - gstPHANToM::kRememberedPresses, p));
    for (int i = n - gstPHANToM::kRememberedPresses + 1; i <= n; ++i) {
        ASSERT_TRUE(f.phantom.getStylusPress(i, p)) << i;
        EXPECT_DOUBLE_EQ(p.x, i);
    }
}

// A virtual stylus lives as long as the process and may have been pressed
// before the device was made: those presses are not the device's. Presses
// after it was made count even before its first tick.
TEST(StylusPresses, OnlyPressesSinceTheDeviceWasMadeCount)
{
    voxhaptics::VirtualStylus &stylus = voxhaptics::VirtualStylus::forDevice("early press device");
    stylus.set(gstPoint(1, 0, 0), true);
    stylus.set(gstPoint(1, 0, 0), false);
    HapticSceneFixture f("early press device");
    f.stylus.set(gstPoint(2, 0, 0), true);
    f.stylus.set(gstPoint(2, 0, 0), false);
    f.scene.runServoTicks(3);
    EXPECT_EQ(f.phantom.getStylusPressCount(), 1u);
}

// A device that does not count its own presses (a recorded script here): the
// servo loop takes the button's rising edges, a 2 ms press included.
TEST(StylusPresses, AScriptedDeviceIsCountedByItsButtonEdges)
{
    char path[] = "/tmp/stylus-press-XXXXXX";
    const int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    close(fd);
    std::ofstream(path) << "0 0 0 40 0\n"
                           "10 4 0 0 1\n"  // pressed at 10 ms at (4, 0, 0)
                           "12 9 0 0 0\n"  // released 2 ms later
                           "20 6 1 0 1\n"  // pressed again
                           "40 6 1 0 1\n"; // and held
    setenv("VOXMOLD_HAPTIC_DEVICE", (std::string("script:") + path).c_str(), 1);
    HapticSceneFixture f("scripted press device");
    unsetenv("VOXMOLD_HAPTIC_DEVICE");
    ASSERT_STREQ(f.phantom.getBackendName(), "script");
    f.scene.runServoTicks(60);
    std::remove(path);
    ASSERT_EQ(f.phantom.getStylusPressCount(), 2u);
    gstPoint first, second;
    ASSERT_TRUE(f.phantom.getStylusPress(1, first));
    ASSERT_TRUE(f.phantom.getStylusPress(2, second));
    EXPECT_NEAR(first.x, 4.0, 1e-9);
    EXPECT_NEAR(second.x, 6.0, 1e-9);
    EXPECT_NEAR(second.y, 1.0, 1e-9);
}

} // namespace

namespace {

// The servo loop's own thread against a feeder thread that presses and
// releases as fast as it can: every press arrives, none twice.
TEST(StylusPresses, PressesFromAnotherThreadReachTheRunningLoop)
{
    HapticSceneFixture f("threaded press device");
    f.stylus.set(gstPoint(0, 0, 40), false);
    f.scene.startServoLoop();
    const unsigned long long kPresses = 300;
    std::thread feeder([&] {
        for (unsigned long long i = 0; i < kPresses; ++i) {
            f.stylus.set(gstPoint(double(i % 7), 0, 40), true);
            f.stylus.set(gstPoint(double(i % 7), 0, 40), false);
        }
    });
    feeder.join();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (f.phantom.getStylusPressCount() < kPresses &&
           std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    // A few more ticks, to see that nothing is counted twice.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    f.scene.stopServoLoop();
    EXPECT_EQ(f.phantom.getStylusPressCount(), kPresses);
}

} // namespace
