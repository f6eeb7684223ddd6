// The force-safety gate and the tick around it: forces are clamped to the
// device's maximum and its stiffness limit, ramp up from zero after a start or
// a fault instead of jumping, and are zero on a late tick, a silent device or
// a non-finite value.
#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <limits>
#include <thread>

#include <gtest/gtest.h>

#include "haptics/internal/ForceSafetyGate.h"
#include "haptics/internal/ServoLoop.h"
#include "haptics/internal/ServoTick.h"

namespace {

using namespace voxhaptics;

constexpr double kForceTol_n = 1e-9;

// A long start ramp (100 ticks), a short recovery ramp (5 ticks) and an
// outage after 20 ms of zero force.
ForceSafetyGate::Limits limits(int ramp_ticks = 100)
{
    ForceSafetyGate::Limits l;
    l.max_force_n = 3.3;
    l.late_limit_ns = 2'000'000;
    l.ramp_ticks = ramp_ticks;
    l.recovery_ramp_ticks = 5;
    l.silent_limit_ticks = 5;
    l.period_ns = 1'000'000;
    l.outage_limit_ns = 20'000'000;
    return l;
}

// Runs `ticks` ordinary ticks so any ramp is over.
Vec3 settle(ForceSafetyGate &gate, const Vec3 &desired, int ticks = 200)
{
    Vec3 out;
    for (int i = 0; i < ticks; ++i)
        out = gate.apply(desired, 0, true);
    return out;
}

struct FaultCase {
    const char *name;
    Vec3 desired_n;
    std::int64_t lateness_ns;
    bool answered;
    int repeat;       // consecutive faulty ticks
    bool expect_zero; // on the last of them
    int ramp_ticks;   // ticks back to full force afterwards
};

const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();

const FaultCase kFaultCases[] = {
    {"late_beyond_2ms", {1, 0, 0}, 2'000'001, true, 1, true, 5},
    {"three_late_ticks_in_a_row", {1, 0, 0}, 3'000'000, true, 3, true, 5},
    {"late_exactly_2ms_is_still_on_time", {1, 0, 0}, 2'000'000, true, 1, false, 0},
    {"one_silent_tick_is_bridged", {1, 0, 0}, 0, false, 1, false, 0},
    {"silent_up_to_the_limit_is_bridged", {1, 0, 0}, 0, false, 5, false, 0},
    {"silent_beyond_the_limit", {1, 0, 0}, 0, false, 6, true, 5},
    {"silent_for_15_ms", {1, 0, 0}, 0, false, 15, true, 5},
    {"nan_force", {kNaN, 0, 0}, 0, true, 1, true, 5},
    {"infinite_force", {0, -kInf, 0}, 0, true, 1, true, 5},
    // Outages: the device gone for longer than 20 ms, or one tick so late
    // that the loop stood still that long. The hand may be anywhere now.
    {"silent_for_30_ms", {1, 0, 0}, 0, false, 30, true, 100},
    {"late_by_a_whole_second", {1, 0, 0}, 1'000'000'000, true, 1, true, 100},
};

class GateFault : public ::testing::TestWithParam<FaultCase> {};

TEST_P(GateFault, ZeroForceOnTheFaultThenARampFromZeroAsLongAsTheFaultWarrants)
{
    const FaultCase &c = GetParam();
    ForceSafetyGate gate(limits());
    ASSERT_NEAR(settle(gate, {1, 0, 0}).x, 1.0, kForceTol_n);
    Vec3 out;
    for (int i = 0; i < c.repeat; ++i)
        out = gate.apply(c.desired_n, c.lateness_ns, c.answered);
    if (!c.expect_zero) {
        EXPECT_NEAR(out.x, 1.0, kForceTol_n);
        EXPECT_FALSE(gate.ramping());
        return;
    }
    EXPECT_EQ(out.x, 0.0);
    EXPECT_EQ(out.y, 0.0);
    EXPECT_EQ(out.z, 0.0);
    // Recovery does not jump back to full force: it climbs from zero in
    // equal steps over the ramp, and then stays at full force.
    for (int i = 0; i <= c.ramp_ticks; ++i) {
        const double f = gate.apply({1, 0, 0}, 0, true).x;
        EXPECT_NEAR(f, double(i) / c.ramp_ticks, kForceTol_n) << "tick " << i;
    }
    EXPECT_FALSE(gate.ramping());
    EXPECT_NEAR(gate.apply({1, 0, 0}, 0, true).x, 1.0, kForceTol_n);
}

INSTANTIATE_TEST_SUITE_P(Table, GateFault, ::testing::ValuesIn(kFaultCases),
                         [](const auto &info) { return std::string(info.param.name); });

TEST(GateRamps, ALateTickDuringTheStartRampNeitherSkipsNorRestartsIt)
{
    ForceSafetyGate gate(limits());
    for (int i = 0; i < 50; ++i)
        ASSERT_NEAR(gate.apply({1, 0, 0}, 0, true).x, i / 100.0, kForceTol_n);
    EXPECT_EQ(gate.apply({1, 0, 0}, 3'000'000, true).x, 0.0);
    // The short ramp climbs to where the start ramp has got to, then the
    // start ramp goes on from there.
    for (int i = 0; i <= 5; ++i)
        EXPECT_NEAR(gate.apply({1, 0, 0}, 0, true).x, std::min(i / 5.0, (50 + i) / 100.0),
                    kForceTol_n)
            << "tick " << i;
    double f = 0.0;
    for (int i = 0; i < 60; ++i)
        f = gate.apply({1, 0, 0}, 0, true).x;
    EXPECT_NEAR(f, 1.0, kForceTol_n);
}

TEST(GateClamp, ForcesAreClampedToTheDeviceMaximumKeepingTheirDirection)
{
    struct Case {
        Vec3 desired_n, expected_n;
    };
    const Case cases[] = {
        {{10, 0, 0}, {3.3, 0, 0}},
        {{-3, 4, 0}, {-3 * 0.66, 4 * 0.66, 0}}, // 5 N scaled to 3.3 N
        {{0, 0, -3.3}, {0, 0, -3.3}},           // exactly the maximum
        {{1e300, 1e300, 0}, {3.3 / std::sqrt(2.0), 3.3 / std::sqrt(2.0), 0}},
        {{0.5, 0.5, 0.5}, {0.5, 0.5, 0.5}},
    };
    for (const Case &c : cases) {
        ForceSafetyGate::Limits no_ramp = limits(0);
        no_ramp.recovery_ramp_ticks = 0;
        ForceSafetyGate gate(no_ramp);
        const Vec3 out = gate.apply(c.desired_n, 0, true);
        EXPECT_NEAR(out.x, c.expected_n.x, 1e-9);
        EXPECT_NEAR(out.y, c.expected_n.y, 1e-9);
        EXPECT_NEAR(out.z, c.expected_n.z, 1e-9);
        EXPECT_LE(length(out), 3.3 + 1e-12);
    }
}

// A tick with its own device, world and gate, run by hand.
struct TickRig {
    struct Device : HapticDevice {
        Vec3 position_mm;
        bool answering = true;
        Vec3 force_n;
        bool read(StylusSample &out) noexcept override
        {
            if (answering)
                out.position_mm = position_mm;
            return answering;
        }
        void writeForce(const Vec3 &f) noexcept override { force_n = f; }
        const char *backendName() const noexcept override { return "test"; }
    };

    explicit TickRig(const DeviceConfig &config)
    {
        // A floor: a large box whose top face is y = 0.
        CollisionPrimitive floor;
        floor.shape_id = 1;
        floor.half_extent_mm = {100, 50, 100};
        floor.local_from_world.offset = {0, 50, 0};
        floor.bounds_min_mm = {-100, -100, -100};
        floor.bounds_max_mm = {100, 0, 100};
        world.stageInsertion(floor);
        world.commit();
        tick = std::make_unique<ServoTick>(world, events, device, state, config);
    }
    // Holds the tip `depth_mm` into the floor for `ticks` ticks, after
    // coming down from above so the proxy catches on the surface.
    void press(double depth_mm, int ticks)
    {
        device.position_mm = {0, 5, 0};
        tick->run(0);
        device.position_mm = {0, -depth_mm, 0};
        for (int i = 0; i < ticks; ++i)
            tick->run(0);
    }
    SnapshotPublisher world;
    ContactEventRing events;
    Device device;
    SeqLockCell<StylusState> state;
    std::unique_ptr<ServoTick> tick;
};

DeviceConfig quickConfig()
{
    DeviceConfig c;
    c.force_ramp_ms = 20; // 20 ticks at 1 kHz
    return c;
}

TEST(TickLimits, TheSpringIsHeldToTheStiffnessLimitAndTheForceToTheMaximum)
{
    struct Case {
        double stiffness_n_per_mm, max_stiffness_n_per_mm, depth_mm, expected_n;
    };
    const Case cases[] = {
        {0.8, 1.0, 1.0, 0.8},                         // ordinary
        {5.0, 1.0, 1.0, 1.0},                         // stiffness asked above the device's limit
        {0.8, 1.0, 2.0, 1.6},  {0.8, 1.0, 10.0, 3.3}, // the spring would give 8 N
        {10.0, 0.5, 3.0, 1.5},
    };
    for (const Case &c : cases) {
        DeviceConfig config = quickConfig();
        config.stiffness_n_per_mm = c.stiffness_n_per_mm;
        config.max_stiffness_n_per_mm = c.max_stiffness_n_per_mm;
        TickRig rig(config);
        rig.press(c.depth_mm, 200);
        EXPECT_NEAR(rig.device.force_n.y, c.expected_n, 1e-4)
            << "k " << c.stiffness_n_per_mm << " depth " << c.depth_mm;
        EXPECT_NEAR(rig.device.force_n.x, 0.0, 1e-9);
    }
}

TEST(TickStart, ForceRampsUpFromZeroInsteadOfJumping)
{
    TickRig rig(quickConfig());
    rig.device.position_mm = {0, 5, 0};
    rig.tick->run(0);                    // ramp tick 0: in the air
    rig.device.position_mm = {0, -2, 0}; // 1.6 N of spring (and a damping kick) at once
    for (int i = 1; i <= 40; ++i) {
        rig.tick->run(0);
        // Ramp tick i lets through at most i/20 of the device's maximum.
        EXPECT_LE(rig.device.force_n.y, std::min(1.0, i / 20.0) * 3.3 + 1e-9) << "tick " << i;
    }
    EXPECT_NEAR(rig.device.force_n.y, 1.6, 1e-4);
}

TEST(TickFaults, ALateTickOrASilentDeviceSendsZeroAndTheForceRampsBack)
{
    TickRig rig(quickConfig());
    rig.press(2.0, 100);
    ASSERT_NEAR(rig.device.force_n.y, 1.6, 1e-4);

    rig.tick->run(2'500'000); // woken 2.5 ms after its deadline
    EXPECT_EQ(length(rig.device.force_n), 0.0);
    rig.tick->run(0);
    EXPECT_LT(rig.device.force_n.y, 1.6 / 20 + 1e-9) << "no jump back to full force";
    for (int i = 0; i < 40; ++i)
        rig.tick->run(0);
    ASSERT_NEAR(rig.device.force_n.y, 1.6, 1e-4);

    rig.device.answering = false; // silent_limit_ms = 5
    for (int i = 0; i < 5; ++i)
        rig.tick->run(0);
    EXPECT_NEAR(rig.device.force_n.y, 1.6, 1e-4) << "a few missed samples are bridged";
    for (int i = 0; i < 50; ++i) {
        rig.tick->run(0);
        EXPECT_EQ(length(rig.device.force_n), 0.0) << "silent tick " << i;
    }
    EXPECT_EQ(rig.tick->gate().silentTicks(), 55u);
    rig.device.answering = true;
    rig.tick->run(0);
    EXPECT_LT(rig.device.force_n.y, 1.6 / 20 + 1e-9);
}

// A device that reports a position that is not a number is treated as one
// that did not answer: the last good position stands, the proxy stays where
// it was, and past the silent limit the force is zero.
TEST(TickFaults, APositionThatIsNotANumberIsNoSample)
{
    TickRig rig(quickConfig());
    rig.press(2.0, 100);
    ASSERT_NEAR(rig.device.force_n.y, 1.6, 1e-4);
    rig.device.position_mm = {0, kNaN, 0};
    for (int i = 0; i < 5; ++i)
        rig.tick->run(0);
    EXPECT_NEAR(rig.device.force_n.y, 1.6, 1e-4) << "a few are bridged like silent ticks";
    for (int i = 0; i < 10; ++i)
        rig.tick->run(0);
    EXPECT_EQ(length(rig.device.force_n), 0.0);
    EXPECT_EQ(rig.tick->gate().silentTicks(), 15u);
    const StylusState s = rig.state.load();
    EXPECT_TRUE(std::isfinite(s.proxy_world_mm.y) && std::isfinite(s.tip_world_mm.y));
    rig.device.position_mm = {0, -2, 0};
    for (int i = 0; i < 40; ++i)
        rig.tick->run(0);
    EXPECT_NEAR(rig.device.force_n.y, 1.6, 1e-4);
}

// With the shipped timing (a 500 ms start ramp): a late tick costs the wall
// a few milliseconds of softness, a driver gone for longer than the outage
// limit gets the whole start ramp again.
TEST(TickFaults, ALateTickSoftensTheWallForMillisecondsAndAnOutageRampsFromTheStart)
{
    const DeviceConfig shipped;
    ASSERT_EQ(shipped.force_ramp_ms, 500);
    TickRig rig(shipped);
    rig.press(2.0, 600);
    ASSERT_NEAR(rig.device.force_n.y, 1.6, 1e-4);

    auto ticksToFullForce = [&] {
        int ticks = 0;
        for (; ticks < 1000 && std::fabs(rig.device.force_n.y - 1.6) > 1e-4; ++ticks)
            rig.tick->run(0);
        return ticks;
    };
    rig.tick->run(2'500'000);
    EXPECT_EQ(length(rig.device.force_n), 0.0) << "the late tick itself sends nothing";
    const int after_late = ticksToFullForce();
    EXPECT_GE(after_late, 2) << "no jump back to full force";
    EXPECT_LE(after_late, 6) << "walls soft for " << after_late << " ms after one late tick";

    rig.device.answering = false;
    for (int i = 0; i < 200; ++i) // 195 ms without a sample
        rig.tick->run(0);
    EXPECT_EQ(length(rig.device.force_n), 0.0);
    rig.device.answering = true;
    rig.tick->run(0);
    const int after_outage = 1 + ticksToFullForce();
    EXPECT_GE(after_outage, 490) << "a driver back after an outage starts gently";
    EXPECT_LE(after_outage, 510);
}

// The force goes out in the device's own frame: turned back through the
// device node's placement, and not at all when that placement is singular.
TEST(TickPlacement, TheForceIsSentInTheDeviceFrameAndNotAtAllThroughASingularPlacement)
{
    struct Case {
        const char *name;
        double linear[3][3];                     // world_from_device, column-vector form
        Vec3 above_device_mm, pressed_device_mm; // tip 5 mm above, then 2 mm into the floor
        Vec3 expected_force_n;
    };
    const Case cases[] = {
        {"identity", {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}, {0, 5, 0}, {0, -2, 0}, {0, 1.6, 0}},
        // Device x is world y: the floor pushes along the device's +x.
        {"quarter_turn", {{0, -1, 0}, {1, 0, 0}, {0, 0, 1}}, {5, 0, 0}, {-2, 0, 0}, {1.6, 0, 0}},
        // Twice as large: a device millimetre is two in the world; the force
        // keeps its size and turns into the device frame.
        {"scaled_by_two", {{2, 0, 0}, {0, 2, 0}, {0, 0, 2}}, {0, 2.5, 0}, {0, -1, 0}, {0, 1.6, 0}},
    };
    for (const Case &c : cases) {
        TickRig rig(quickConfig());
        Affine3 placement;
        for (int r = 0; r < 3; ++r)
            for (int k = 0; k < 3; ++k)
                placement.linear[r][k] = c.linear[r][k];
        rig.world.setWorldFromDevice(placement);
        rig.world.commit();
        rig.device.position_mm = c.above_device_mm;
        rig.tick->run(0);
        rig.device.position_mm = c.pressed_device_mm;
        for (int i = 0; i < 100; ++i)
            rig.tick->run(0);
        EXPECT_LT(length(rig.device.force_n - c.expected_force_n), 1e-4)
            << c.name << ": " << rig.device.force_n.x << " " << rig.device.force_n.y << " "
            << rig.device.force_n.z;

        // The placement collapses (a zero scale along y) while the tip stays
        // where it was in the world, 2 mm into the floor: the spring still
        // pulls in the world, but there is no device frame to send it in.
        Affine3 singular;
        singular.linear[1][1] = 0.0;
        singular.offset = {0, -2, 0};
        rig.world.setWorldFromDevice(singular);
        rig.world.commit();
        rig.device.position_mm = {0, -2, 0};
        for (int i = 0; i < 5; ++i) {
            rig.tick->run(0);
            EXPECT_EQ(length(rig.device.force_n), 0.0) << c.name << " singular, tick " << i;
        }
        // Back to an ordinary placement: the force returns.
        rig.world.setWorldFromDevice(Affine3{});
        rig.world.commit();
        for (int i = 0; i < 100; ++i)
            rig.tick->run(0);
        EXPECT_NEAR(rig.device.force_n.y, 1.6, 1e-4) << c.name;
    }
}

// Reports a stylus pressed 2 mm into the floor; its read stalls once.
struct StallingDevice : HapticDevice {
    static constexpr int kTicks = 400;
    std::atomic<int> reads{0};
    int stall_at = 150;
    std::array<std::atomic<double>, kTicks + 1> force_y{};
    bool read(StylusSample &out) noexcept override
    {
        const int n = reads.fetch_add(1) + 1;
        out.position_mm = {0, n < 5 ? 5.0 : -2.0, 0};
        if (n == stall_at)
            std::this_thread::sleep_for(std::chrono::milliseconds(4));
        return true;
    }
    void writeForce(const Vec3 &f) noexcept override
    {
        const int n = reads.load();
        if (n <= kTicks)
            force_y[std::size_t(n)].store(f.y);
    }
    const char *backendName() const noexcept override { return "stalling"; }
};

// The real-time loop: one tick stalls 4 ms inside the device; the tick after
// it finds its force stale and sends zero, then ramps up again.
TEST(ServoLoopFaults, TheTickAfterAStallSendsZeroForce)
{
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
    StallingDevice device;
    SeqLockCell<StylusState> state;
    DeviceConfig config = quickConfig();
    ServoTick tick(world, events, device, state, config);
    ServoLoop loop;
    loop.start(tick, 1'000'000, false);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (device.reads.load() < StallingDevice::kTicks &&
           std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    loop.stop();
    ASSERT_GE(device.reads.load(), StallingDevice::kTicks);
    // The force was on before the stall (a tick made late by the busy machine
    // may have zeroed one or two of them, hence the maximum).
    double before = 0.0;
    for (int n = device.stall_at - 50; n < device.stall_at; ++n)
        before = std::max(before, device.force_y[std::size_t(n)].load());
    EXPECT_GT(before, 1.0);
    EXPECT_EQ(device.force_y[std::size_t(device.stall_at + 1)].load(), 0.0);
    EXPECT_GE(tick.gate().lateTicks(), 1u);
    EXPECT_LT(device.force_y[std::size_t(device.stall_at + 2)].load(), 1.6 / 20 + 1e-9);
}

} // namespace
