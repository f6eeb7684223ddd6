#include <cmath>

#include <gtest/gtest.h>

#include "haptics/internal/ProxyCoupling.h"
#include "haptics/internal/ProxySolver.h"
#include "haptics/internal/SnapshotPublisher.h"

namespace {

using namespace voxhaptics;

struct PassivityCase {
    double stiffness_n_per_mm;
    double approach_mm_per_s;
};

class WallPassivity : public ::testing::TestWithParam<PassivityCase> {};

// A free mass (a hand-held stylus, 0.1 kg) flies into a wall (the face y = 0
// of a large box) and bounces off. The renderer samples at 1 kHz and holds its
// force between samples, as the real loop does; the mass moves continuously
// (10 us steps). A passive wall sends it back no faster than it came.
TEST_P(WallPassivity, TheBounceNeverGainsEnergy)
{
    const PassivityCase c = GetParam();
    SnapshotPublisher world;
    CollisionPrimitive wall;
    wall.kind = CollisionPrimitive::Kind::Box;
    wall.shape_id = 1;
    wall.half_extent_mm = {100, 50, 100};
    wall.local_from_world.offset = {0, 50, 0}; // box spans y in [-100, 0]
    wall.bounds_min_mm = {-100, -100, -100};
    wall.bounds_max_mm = {100, 0, 100};
    world.stageInsertion(wall);
    world.commit();

    const double period_s = 1e-3, substep_s = 1e-5, mass_kg = 0.1;
    SurfaceMaterial material;
    material.stiffness_n_per_mm = c.stiffness_n_per_mm;
    ProxyCoupling coupling(material, period_s);
    ProxySolver solver;

    double y_mm = 2.0, v_mm_per_s = -c.approach_mm_per_s, force_n = 0.0;
    const double e_in = 0.5 * mass_kg * std::pow(v_mm_per_s * 1e-3, 2);
    double e_max = e_in;
    for (int tick = 0; tick < 5000 && !(y_mm > 2.0 && v_mm_per_s > 0); ++tick) {
        const Vec3 tip{0, y_mm, 0};
        solver.update(world.current(), tip);
        force_n = coupling.force_n(solver.proxy(), tip).y;
        for (int s = 0; s < int(period_s / substep_s); ++s) {
            v_mm_per_s += force_n / mass_kg * substep_s * 1e3;
            y_mm += v_mm_per_s * substep_s;
            const double depth_mm = std::max(0.0, -y_mm);
            const double e = 0.5 * mass_kg * std::pow(v_mm_per_s * 1e-3, 2) +
                             0.5 * c.stiffness_n_per_mm * depth_mm * depth_mm * 1e-3;
            e_max = std::max(e_max, e);
        }
    }
    ASSERT_GT(v_mm_per_s, 0.0) << "the mass never left the wall";
    const double e_out = 0.5 * mass_kg * std::pow(v_mm_per_s * 1e-3, 2);
    EXPECT_LE(e_out, e_in) << "rebound " << v_mm_per_s << " mm/s";
    // Also during contact: kinetic plus spring energy never above what came in
    // (small allowance for the spring being sampled, not continuous).
    EXPECT_LE(e_max, e_in * 1.05);
}

INSTANTIATE_TEST_SUITE_P(StiffnessBySpeed, WallPassivity,
                         ::testing::Values(PassivityCase{0.25, 20}, PassivityCase{0.25, 100},
                                           PassivityCase{0.25, 400}, PassivityCase{0.5, 20},
                                           PassivityCase{0.5, 100}, PassivityCase{0.5, 400},
                                           PassivityCase{1.0, 20}, PassivityCase{1.0, 100},
                                           PassivityCase{1.0, 400}),
                         [](const auto &info) {
                             return "k" + std::to_string(int(info.param.stiffness_n_per_mm * 100)) +
                                    "_v" + std::to_string(int(info.param.approach_mm_per_s));
                         });

} // namespace
