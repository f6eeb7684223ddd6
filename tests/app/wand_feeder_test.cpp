// The wand-to-stylus mapping: where the wand starts, the stylus starts just in
// front of the block; wand travel is scaled down ten times.
#include "WandStylusFeeder.h"

#include <gtest/gtest.h>

namespace {

struct Mapping {
    float wand_m[3];
    double stylus_mm[3];
};

TEST(WandStylusFeeder, MapsWandTravelIntoTheBlock)
{
    const float anchor_m[3] = {0.0f, 1.3716f, -0.9144f};
    const Mapping cases[] = {
        {{0.0f, 1.3716f, -0.9144f}, {0, 0, 24}},      // the start: 8 mm before the face
        {{0.0f, 1.3716f, -1.0744f}, {0, 0, 8}},       // 16 cm forward: into the block
        {{0.05f, 1.4216f, -0.9144f}, {5, 5, 24}},     // right and up
        {{-0.2f, 1.1716f, -0.6144f}, {-20, -20, 54}}, // back, left and down
    };
    for (const Mapping &c : cases) {
        const gstPoint p = WandStylusFeeder::stylusFromWand(c.wand_m, anchor_m);
        EXPECT_NEAR(p.x, c.stylus_mm[0], 1e-3);
        EXPECT_NEAR(p.y, c.stylus_mm[1], 1e-3);
        EXPECT_NEAR(p.z, c.stylus_mm[2], 1e-3);
    }
}

} // namespace
