// Energy in a bouncing contact. The wall (the face y = 0 of a large box) is
// rendered by the real servo tick; the arm around it is modelled as a device
// is built: a moving mass with its own viscous damping, an encoder that
// reports position in steps, and a force that reaches the motors one tick
// after the sample it was computed from and is held for a tick. The arm moves
// continuously between ticks (10 us steps).
//
// What holds, and what the tests pin down: with the coupling's damping at its
// minimum of 2 k T, a bounce loses energy while k T^2 / m stays at or below
// about 0.025 (1 N/mm needs 40 g at 1 kHz). Beyond that, and with the 0.75 k T
// that was once thought enough, the model shows the wall handing out energy.
#include <algorithm>
#include <cmath>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "haptics/internal/ProxyCoupling.h"
#include "haptics/internal/ProxySolver.h"
#include "haptics/internal/ServoTick.h"
#include "haptics/internal/SnapshotPublisher.h"

namespace {

using namespace voxhaptics;

constexpr double kPeriod_s = 1e-3;
constexpr int kSubsteps = 100;
// A PHANToM Desktop's encoders resolve about 0.023 mm at the tip.
constexpr double kEncoderStep_mm = 0.023;
constexpr double kMaxForce_n = 3.3;

struct Arm {
    double mass_kg;
    double damping_n_s_per_m; // the device's own, not the renderer's
};

// The arm along the wall's normal, as the servo tick sees it through the
// device interface.
class ArmModel : public HapticDevice {
  public:
    ArmModel(const Arm &arm, double y_mm, double v_mm_per_s, double push_n)
        : arm_(arm), y_mm_(y_mm), v_mm_per_s_(v_mm_per_s), push_n_(push_n)
    {
    }

    // The encoder: position in whole steps.
    double encoderY_mm() const { return std::round(y_mm_ / kEncoderStep_mm) * kEncoderStep_mm; }
    bool read(StylusSample &out) noexcept override
    {
        out.position_mm = {0, encoderY_mm(), 0};
        return true;
    }
    void writeForce(const Vec3 &force_n) noexcept override { computed_n_ = force_n.y; }
    const char *backendName() const noexcept override { return "arm model"; }

    // One period: the motors apply what was computed a tick ago; the hand
    // pushes towards the wall with a constant force.
    void advance()
    {
        const double applied_n = queued_n_;
        queued_n_ = computed_n_;
        const double dt = kPeriod_s / kSubsteps;
        for (int i = 0; i < kSubsteps; ++i) {
            const double force_n =
                applied_n - push_n_ - arm_.damping_n_s_per_m * v_mm_per_s_ * 1e-3;
            v_mm_per_s_ += force_n / arm_.mass_kg * dt * 1e3;
            y_mm_ += v_mm_per_s_ * dt;
        }
    }

    double y_mm() const { return y_mm_; }
    double v_mm_per_s() const { return v_mm_per_s_; }
    double kineticEnergy_j() const { return 0.5 * arm_.mass_kg * std::pow(v_mm_per_s_ * 1e-3, 2); }

  private:
    Arm arm_;
    double y_mm_, v_mm_per_s_, push_n_;
    double computed_n_ = 0.0, queued_n_ = 0.0;
};

// The wall.
struct Wall {
    Wall()
    {
        CollisionPrimitive box;
        box.kind = CollisionPrimitive::Kind::Box;
        box.shape_id = 1;
        box.half_extent_mm = {100, 50, 100};
        box.local_from_world.offset = {0, 50, 0}; // y in [-100, 0]
        box.bounds_min_mm = {-100, -100, -100};
        box.bounds_max_mm = {100, 0, 100};
        world.stageInsertion(box);
        world.commit();
    }
    SnapshotPublisher world;
};

DeviceConfig wallConfig(double stiffness_n_per_mm)
{
    DeviceConfig c;
    c.stiffness_n_per_mm = stiffness_n_per_mm;
    c.max_force_n = kMaxForce_n;
    c.force_ramp_ms = 0;
    c.recovery_ramp_ms = 0;
    return c;
}

// The real tick: proxy, coupling, safety gate (whose clamp is part of what
// the arm feels).
struct RenderedWall {
    RenderedWall(ArmModel &arm, double stiffness_n_per_mm)
        : tick(wall.world, events, arm, state, wallConfig(stiffness_n_per_mm))
    {
    }
    void run() { tick.run(0); }
    Wall wall;
    ContactEventRing events;
    SeqLockCell<StylusState> state;
    ServoTick tick;
};

// The same proxy and spring with a chosen damping minimum, no gate.
struct BareCoupling {
    BareCoupling(ArmModel &arm, double stiffness_n_per_mm, double min_damping_per_k_t)
        : arm(arm), coupling(SurfaceMaterial{stiffness_n_per_mm, 0.0}, kPeriod_s, kMaxForce_n,
                             min_damping_per_k_t)
    {
    }
    void run()
    {
        StylusSample s;
        arm.read(s);
        solver.update(wall.world.current(), s.position_mm);
        arm.writeForce(coupling.force_n(solver.proxy(), s.position_mm));
    }
    ArmModel &arm;
    Wall wall;
    ProxySolver solver;
    ProxyCoupling coupling;
};

struct BounceCase {
    double stiffness_n_per_mm;
    double speed_mm_per_s;
    Arm arm;
};

std::string caseName(const BounceCase &c)
{
    return "k" + std::to_string(int(std::lround(c.stiffness_n_per_mm * 100))) + "_v" +
           std::to_string(int(c.speed_mm_per_s)) + "_m" +
           std::to_string(int(std::lround(c.arm.mass_kg * 1000))) + "g_b" +
           std::to_string(int(std::lround(c.arm.damping_n_s_per_m * 1000)));
}

// Flies the arm into the wall from 2 mm above: the kinetic energy when it is
// back at 2 mm over that on the way in; negative when it did not come back
// within 5 s.
template <class MakeRenderer> double bounce(const BounceCase &c, MakeRenderer make)
{
    ArmModel arm(c.arm, 2.0, -c.speed_mm_per_s, 0.0);
    const double e_in = arm.kineticEnergy_j();
    auto renderer = make(arm, c.stiffness_n_per_mm);
    for (int tick = 0; tick < 5000; ++tick) {
        renderer->run();
        arm.advance();
        if (arm.y_mm() > 2.0 && arm.v_mm_per_s() > 0.0)
            return arm.kineticEnergy_j() / e_in;
    }
    return -1.0;
}

auto renderedWall = [](ArmModel &arm, double k) { return std::make_unique<RenderedWall>(arm, k); };

class BouncingContact : public ::testing::TestWithParam<BounceCase> {};

TEST_P(BouncingContact, LosesEnergyAtEveryBounce)
{
    const double ratio = bounce(GetParam(), renderedWall);
    ASSERT_GT(ratio, 0.0) << "the arm never left the wall";
    EXPECT_LT(ratio, 1.0) << "the wall handed out " << (ratio - 1.0) * 100 << " % energy";
}

// Masses from a light arm with nothing in hand (40 g at 1 N/mm, the limit) to
// an arm with the stylus held; the device's damping from none (the worst
// case) to a little; speeds up to a hit hard enough to meet the force limit.
const BounceCase kCoveredBounces[] = {
    {0.25, 20, {0.045, 0.0}},   {0.25, 400, {0.045, 0.0}}, {0.5, 20, {0.045, 0.0}},
    {0.5, 400, {0.045, 0.0}},   {1.0, 20, {0.045, 0.0}},   {1.0, 100, {0.045, 0.0}},
    {1.0, 400, {0.045, 0.0}},   {1.0, 1000, {0.045, 0.0}}, {1.0, 100, {0.040, 0.0}},
    {1.0, 400, {0.040, 0.0}},   {0.5, 100, {0.020, 0.0}},  {0.25, 100, {0.010, 0.0}},
    {1.0, 100, {0.045, 0.005}}, {1.0, 400, {0.100, 0.0}},  {1.0, 1000, {0.100, 0.005}},
};
INSTANTIATE_TEST_SUITE_P(WithinTheLimit, BouncingContact, ::testing::ValuesIn(kCoveredBounces),
                         [](const auto &info) { return caseName(info.param); });

// A hand leaning on the stylus (1 N towards the wall) drops it from 5 mm: it
// bounces, each bounce lower than the one before, and the swing around the
// point where the spring holds the hand dies away: it never settles into a
// buzz that keeps or gains its size.
TEST(BouncingContact, ALeaningHandSettlesOnTheWall)
{
    for (const double k : {0.25, 0.5, 1.0}) {
        ArmModel arm({0.045, 0.0}, 5.0, 0.0, 1.0);
        RenderedWall wall(arm, k);
        double apex_mm = 5.0, previous_y_mm = 5.0;
        bool rising = false;
        int bounces = 0;
        constexpr int kWindowTicks = 500, kWindows = 8;
        double swing_mm[kWindows] = {}, low_mm = 0.0, high_mm = 0.0;
        for (int tick = 0; tick < kWindowTicks * kWindows; ++tick) {
            wall.run();
            arm.advance();
            const double y = arm.y_mm();
            if (y > previous_y_mm) {
                rising = true;
            } else if (rising) { // the top of a bounce
                rising = false;
                ++bounces;
                EXPECT_LE(previous_y_mm, apex_mm + kEncoderStep_mm)
                    << "k " << k << ": bounce " << bounces << " went higher";
                apex_mm = previous_y_mm;
            }
            previous_y_mm = y;
            if (tick % kWindowTicks == 0)
                low_mm = high_mm = y;
            low_mm = std::min(low_mm, y);
            high_mm = std::max(high_mm, y);
            swing_mm[tick / kWindowTicks] = high_mm - low_mm;
        }
        EXPECT_GT(bounces, 2) << "k " << k;
        for (int w = 2; w < kWindows; ++w)
            EXPECT_LE(swing_mm[w], swing_mm[w - 1] + kEncoderStep_mm)
                << "k " << k << ": the swing grew in window " << w;
        EXPECT_LT(swing_mm[kWindows - 1], std::max(0.25 * swing_mm[1], 4 * kEncoderStep_mm))
            << "k " << k;
        // Where the spring holds the hand's 1 N, give or take the swing.
        EXPECT_NEAR(previous_y_mm, -1.0 / k, 0.5 * swing_mm[kWindows - 1] + kEncoderStep_mm)
            << "k " << k;
    }
}

// Why the minimum damping is 2 k T: with the 0.75 k T once thought enough, the
// model sees the wall hand out energy, since the tick of delay is not paid for.
TEST(BouncingContactLimits, TooLittleDampingForTheDelayMakesTheWallActive)
{
    const BounceCase c{1.0, 100, {0.045, 0.0}};
    EXPECT_GT(bounce(c, [](ArmModel &arm,
                           double k) { return std::make_unique<BareCoupling>(arm, k, 0.75); }),
              1.05);
    // The same bare coupling with the minimum in force is back to losing energy.
    EXPECT_LT(bounce(c,
                     [](ArmModel &arm, double k) {
                         return std::make_unique<BareCoupling>(
                             arm, k, ProxyCoupling::kMinDampingPerStiffnessPeriod);
                     }),
              1.0);
}

// The stated limit is real: a bounce that is fast against the tick (a 10 g
// arm on a 1 N/mm wall, k T^2 / m = 0.1) gains energy even so.
TEST(BouncingContactLimits, ABounceTooFastForTheTickIsNotCovered)
{
    EXPECT_GT(bounce(BounceCase{1.0, 100, {0.010, 0.0}}, renderedWall), 1.0);
}

} // namespace
