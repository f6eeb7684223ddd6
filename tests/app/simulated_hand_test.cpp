// The simulated hand between the desk wand and the virtual stylus, against a
// stand-in servo loop: a flat wall of material whose contact point is the tip
// pushed back onto the wall, answering every step, and, where a case carves,
// a tool that takes the 1 mm layer under the tip away while the button is
// held (as the program's carving does to the cell at the tip).
#include "SimulatedHand.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <ostream>
#include <string>
#include <vector>

namespace {

double dot(const gstPoint &a, const gstPoint &b) { return a.x * b.x + a.y * b.y + a.z * b.z; }

// Material lies behind `point`, against `outward` (a unit vector).
struct Wall {
    gstPoint point, outward;
    double depthOf(const gstPoint &p) const { return -dot(p - point, outward); }
    gstPoint contactFor(const gstPoint &tip) const
    {
        const double depth = depthOf(tip);
        return depth > 0.0 ? tip + outward * depth : tip;
    }
};

struct Phase {
    gstPoint wand_mm;
    bool button;
    double seconds;
};

struct Outcome {
    gstPoint tip;
    int layers_removed = 0;
    double deepest_mm = 0.0; // deepest the tip ever was past the wall
    bool pressing = false;
};

const double kStep_s = 0.001; // the stand-in loop answers once a millisecond
const int kCarveEverySteps = 5;

Outcome simulate(const SimulatedHand::Settings &settings, Wall wall,
                 const std::vector<Phase> &phases, bool carving)
{
    SimulatedHand hand(settings);
    Outcome run;
    gstPoint published = phases.front().wand_mm;
    gstPoint contact = wall.contactFor(published);
    int steps = 0;
    for (const Phase &phase : phases) {
        for (int i = 0; i < int(std::lround(phase.seconds / kStep_s)); ++i) {
            run.tip = hand.step(phase.wand_mm, published, contact, phase.button, kStep_s);
            published = run.tip;
            contact = wall.contactFor(run.tip);
            run.deepest_mm = std::max(run.deepest_mm, wall.depthOf(run.tip));
            if (carving && phase.button && ++steps % kCarveEverySteps == 0 &&
                wall.depthOf(run.tip) > 0.0) {
                wall.point = wall.point - wall.outward; // the layer holding the tip goes
                ++run.layers_removed;
                contact = wall.contactFor(run.tip);
            }
        }
    }
    run.pressing = hand.pressing();
    return run;
}

const Wall kFrontFace{{0, 0, 16}, {0, 0, 1}};
const Wall kRightFace{{16, 0, 0}, {1, 0, 0}};
const double kRootHalf = std::sqrt(0.5);
const Wall kSlope{{0, 0, 16}, {0, kRootHalf, kRootHalf}};
// A wand 6 mm below the slope along z is 6 cos 45 mm under it along its
// normal; held 0.8 mm under, the tip is that much less along the normal,
// which rises by this much along y and along z.
const double kSlopeRise_mm = (6 * kRootHalf - 0.8) * kRootHalf;

struct HandCase {
    const char *what;
    Wall wall;
    std::vector<Phase> phases;
    gstPoint tip_mm; // where the tip ends
    bool pressing;   // whether the hand still pushes on the surface then
};

const HandCase kHandCases[] = {
    {"free motion passes through",
     kFrontFace,
     {{{0, 0, 24}, false, 0.1}, {{5, -3, 20}, false, 0.2}, {{-7, 9, 30}, true, 0.2}},
     {-7, 9, 30},
     false},
    {"a push 15 mm past the surface holds the tip 0.8 mm in",
     kFrontFace,
     {{{0, 0, 24}, false, 0.1}, {{0, 0, 1}, false, 0.3}},
     {0, 0, 15.2},
     true},
    {"along the surface the tip follows the wand however deep it pushes",
     kFrontFace,
     {{{0, 0, 24}, false, 0.1}, {{0, 0, 1}, false, 0.3}, {{10, -4, -30}, false, 0.3}},
     {10, -4, 15.2},
     true},
    {"a push shallower than the limit is not held back",
     kFrontFace,
     {{{0, 0, 24}, false, 0.1}, {{2, 0, 15.5}, false, 0.3}},
     {2, 0, 15.5},
     false},
    {"pulling back returns the tip to the wand",
     kFrontFace,
     {{{0, 0, 24}, false, 0.1}, {{0, 0, 1}, false, 0.3}, {{3, 1, 22}, false, 0.3}},
     {3, 1, 22},
     false},
    {"pulling back to within the limit returns the tip to the wand",
     kFrontFace,
     {{{0, 0, 24}, false, 0.1}, {{0, 0, 1}, false, 0.3}, {{0, 0, 15.6}, false, 0.3}},
     {0, 0, 15.6},
     false},
    {"a side face holds the tip along its own normal",
     kRightFace,
     {{{24, 0, 0}, false, 0.1}, {{5, 2, 0}, false, 0.3}},
     {15.2, 2, 0},
     true},
    // Pushed straight down the z axis onto a 45 degree slope: the tip ends
    // 0.8 mm under the slope, on the normal through the wand.
    {"a sloping surface holds the tip along its normal",
     kSlope,
     {{{0, 0, 24}, false, 0.1}, {{0, 0, 10}, false, 0.5}},
     {0, kSlopeRise_mm, 10 + kSlopeRise_mm},
     true},
};

void PrintTo(const HandCase &c, std::ostream *os) { *os << c.what; }

// Test names from the cases' descriptions.
template <class Case> std::string caseName(const ::testing::TestParamInfo<Case> &info)
{
    std::string name;
    for (const char *c = info.param.what; *c; ++c)
        name += std::isalnum(static_cast<unsigned char>(*c)) ? *c : '_';
    return name;
}

class HandTable : public ::testing::TestWithParam<HandCase> {};

TEST_P(HandTable, EndsWhereAHandWouldHoldTheTip)
{
    const HandCase &c = GetParam();
    const SimulatedHand::Settings settings; // 0.8 mm
    const Outcome run = simulate(settings, c.wall, c.phases, false);
    EXPECT_NEAR(run.tip.x, c.tip_mm.x, 1e-6) << c.what;
    EXPECT_NEAR(run.tip.y, c.tip_mm.y, 1e-6) << c.what;
    EXPECT_NEAR(run.tip.z, c.tip_mm.z, 1e-6) << c.what;
    EXPECT_EQ(run.pressing, c.pressing) << c.what;
    // Never deeper than the hand pushes, on the way there either.
    EXPECT_LE(run.deepest_mm, settings.depth_mm + 1e-9) << c.what;
}

INSTANTIATE_TEST_SUITE_P(Cases, HandTable, ::testing::ValuesIn(kHandCases), caseName<HandCase>);

// Digging: the wand pushed 15 mm past the front face, the tool taking the
// layer under the tip away while the button is held.
struct DigCase {
    const char *what;
    double wand_z_mm;
    bool button;
    double sink_mm_per_s;
    double seconds;
    int fewest_layers, most_layers;
};

const DigCase kDigCases[] = {
    // The first layer goes at once; the hand then follows at 1 mm/s.
    {"holding still digs deeper with time", 1.0, true, 1.0, 3.0, 3, 5},
    {"a short hold takes the surface layer", 1.0, true, 1.0, 0.1, 1, 1},
    {"a faster hand digs faster", 1.0, true, 4.0, 1.0, 4, 6},
    {"a hand that does not sink takes one layer", 1.0, true, 0.0, 3.0, 1, 1},
    {"without the button nothing goes", 1.0, false, 1.0, 3.0, 0, 0},
    // The pit stops where the wand is: the tip then rests on its floor.
    {"the pit never goes past the wand", 13.0, true, 4.0, 5.0, 3, 3},
};

void PrintTo(const DigCase &c, std::ostream *os) { *os << c.what; }

class DigTable : public ::testing::TestWithParam<DigCase> {};

TEST_P(DigTable, ThePitDeepensAsTheHandFollows)
{
    const DigCase &c = GetParam();
    SimulatedHand::Settings settings;
    settings.sink_mm_per_s = c.sink_mm_per_s;
    const Outcome run =
        simulate(settings, kFrontFace,
                 {{{0, 0, 24}, false, 0.1}, {{0, 0, c.wand_z_mm}, c.button, c.seconds}}, true);
    EXPECT_GE(run.layers_removed, c.fewest_layers) << c.what;
    EXPECT_LE(run.layers_removed, c.most_layers) << c.what;
    EXPECT_GE(run.tip.z, c.wand_z_mm - 1e-9) << c.what << ": past the wand";
    // Only ever 0.8 mm into what is still there.
    Wall floor = kFrontFace;
    floor.point.z -= run.layers_removed;
    EXPECT_LE(floor.depthOf(run.tip), settings.depth_mm + 1e-9) << c.what;
}

INSTANTIATE_TEST_SUITE_P(Cases, DigTable, ::testing::ValuesIn(kDigCases), caseName<DigCase>);

// A sideways stroke with the button held, 12 mm in two seconds: a groove
// along the stroke, not a trench as deep as the wand.
TEST(SimulatedHand, AStrokeLeavesAGrooveNotATrench)
{
    SimulatedHand hand(SimulatedHand::Settings{});
    // The floor of each 1 mm column along x, carved as the tool passes.
    std::vector<double> floor_z(40, 16.0);
    auto column = [](double x) { return int(std::floor(x)) + 20; };
    auto contactFor = [&](const gstPoint &tip) {
        const double f = floor_z[column(tip.x)];
        return tip.z < f ? gstPoint(tip.x, tip.y, f) : tip;
    };
    gstPoint published(0.5, 0, 24), contact = published;
    double wand_x = 0.5;
    for (int step = 0; step < 2500; ++step) {
        const bool pushing = step >= 100;
        if (step >= 500)
            wand_x = std::min(12.5, wand_x + 0.006); // 6 mm/s
        const gstPoint wand(wand_x, 0, pushing ? 1.0 : 24.0);
        published = hand.step(wand, published, contact, pushing, kStep_s);
        contact = contactFor(published);
        if (step % kCarveEverySteps == 0 && pushing && published.z < floor_z[column(published.x)])
            floor_z[column(published.x)] = std::floor(published.z);
    }
    for (int x = 1; x <= 11; ++x) {
        EXPECT_LT(floor_z[column(x + 0.5)], 16.0) << "nothing carved at x = " << x;
        EXPECT_GE(floor_z[column(x + 0.5)], 12.0) << "a trench at x = " << x;
    }
    EXPECT_EQ(floor_z[column(-1.5)], 16.0);
    EXPECT_EQ(floor_z[column(14.5)], 16.0);
}

// Pushed into a groove and then along the push's cross direction into the
// groove's wall, the tip once rocked between two places for as long as the
// wand stayed there: limited along the corner's slanted contact direction it
// was lifted out of the floor, then pushed back in. It must settle, held
// 0.8 mm into the floor and 0.8 mm into the wall.
TEST(SimulatedHand, InAGrooveCornerTheTipSettles)
{
    // Free space: in front of the face (z >= 16), and the groove, y in
    // [0, 1] down to z = 15. The contact point is the nearest free point.
    auto contactFor = [](const gstPoint &tip) {
        if (tip.z >= 16.0 || (tip.y >= 0.0 && tip.y <= 1.0 && tip.z >= 15.0))
            return tip;
        return gstPoint(tip.x, std::min(std::max(tip.y, 0.0), 1.0), std::max(tip.z, 15.0));
    };
    SimulatedHand hand(SimulatedHand::Settings{});
    gstPoint published(0, 0.5, 24), contact = published;
    std::vector<gstPoint> tips;
    for (int step = 0; step < 1500; ++step) {
        const gstPoint wand = step < 100   ? gstPoint(0, 0.5, 24)
                              : step < 500 ? gstPoint(0, 0.5, 1)
                                           : gstPoint(0, 8, 1);
        published = hand.step(wand, published, contact, false, kStep_s);
        contact = contactFor(published);
        tips.push_back(published);
    }
    EXPECT_NEAR(tips[499].y, 0.5, 1e-9);
    EXPECT_NEAR(tips[499].z, 14.2, 1e-9) << "not held on the groove's floor";
    EXPECT_NEAR(tips.back().y, 1.8, 1e-9);
    EXPECT_NEAR(tips.back().z, 14.2, 1e-9);
    for (size_t i = tips.size() - 200; i < tips.size(); ++i) {
        EXPECT_EQ(tips[i].y, tips.back().y)
            << "still moving " << tips.size() - i << " steps before the end";
        EXPECT_EQ(tips[i].z, tips.back().z)
            << "still moving " << tips.size() - i << " steps before the end";
    }
}

// The stand-in loop above answers every step; the real one answers once a
// servo tick, and until it has seen the last tip the hand waits for it.
TEST(SimulatedHand, WaitsForTheServoLoopToSeeEachTip)
{
    SimulatedHand hand(SimulatedHand::Settings{});
    const gstPoint start(0, 0, 24), wand(0, 0, 10);
    EXPECT_EQ(hand.step(start, {}, {}, false, 0.0).z, 24.0); // starts at the wand
    gstPoint tip = hand.step(wand, start, start, false, 0.001);
    EXPECT_DOUBLE_EQ(tip.z, 24.0 - SimulatedHand::kStep_mm);
    // Unanswered: the loop still publishes the start.
    for (int i = 0; i < 10; ++i)
        EXPECT_DOUBLE_EQ(hand.step(wand, start, start, false, 0.001).z, tip.z);
    // Answered: on by one more step.
    EXPECT_DOUBLE_EQ(hand.step(wand, tip, tip, false, 0.001).z, 24.0 - 2 * SimulatedHand::kStep_mm);
    // A loop that never answers does not freeze the hand for long.
    tip = hand.step(wand, start, start, false, 2 * SimulatedHand::kServoWait_s);
    EXPECT_DOUBLE_EQ(tip.z, 24.0 - 3 * SimulatedHand::kStep_mm);
}

TEST(SimulatedHand, NonsenseInputsLeaveTheTipWhereItIs)
{
    SimulatedHand::Settings odd;
    odd.depth_mm = -1.0; // read as 0
    odd.sink_mm_per_s = std::nan("");
    SimulatedHand hand(odd);
    EXPECT_EQ(hand.settings().depth_mm, 0.0);
    EXPECT_EQ(hand.settings().sink_mm_per_s, 0.0);
    const gstPoint start(1, 2, 3);
    hand.step(start, start, start, false, 0.0);
    const gstPoint nowhere(std::nan(""), 0, 0);
    const gstPoint tip = hand.step(nowhere, start, start, false, 0.001);
    EXPECT_EQ(tip.x, 1.0);
    EXPECT_EQ(hand.step(gstPoint(1, 2, 2.9), start, start, false, -5.0).z, 2.9);
}

} // namespace
