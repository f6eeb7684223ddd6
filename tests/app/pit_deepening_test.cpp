// Holding still with the button down deepens the pit wherever the tip is: the
// simulated desk hand pushes the tip into the block's front face at each of a
// table of spots (the desk's start position x = 0, y = 0 is a cell corner)
// while the program's own update loop carves and the servo loop answers.
#include "app_fixture.h"

#include "SimulatedHand.h"

#include "haptics/gstPHANToM.h"

#include <string>

namespace {

struct Spot {
    const char *what;
    double x_mm, y_mm;
};

const Spot kSpots[] = {
    {"the desk's start, a cell corner", 0.0, 0.0},
    {"on a cell edge, as Ctrl and the mouse keep it", 0.61, 0.0},
    {"inside a cell", 0.6, 0.6},
    {"inside a cell left of the middle", -0.6, 0.4},
    {"inside a cell below the middle", 2.4, -3.7},
    {"on an edge left of the middle", -3.0, 0.0},
};

void PrintTo(const Spot &s, std::ostream *os) { *os << s.what; }

class PitAt : public AppFixture, public ::testing::WithParamInterface<Spot> {};

TEST_P(PitAt, DeepensWhileHeldStill)
{
    const Spot &spot = GetParam();
    SimulatedHand hand{SimulatedHand::Settings{}}; // 0.8 mm deep, 1 mm/s
    const gstPoint start(spot.x_mm, spot.y_mm, 24.0);
    const gstPoint wand(spot.x_mm, spot.y_mm, 1.0); // pushed 15 mm past the face
    const double step_s = 0.001;
    const int passes_per_step = 10; // a carve every 5 ms while held
    gstPoint tip = start;
    ::testing::internal::CaptureStderr();
    for (int i = 0; i < 4000; ++i) {
        const bool button = i >= 200; // 0.2 s to reach the surface
        const gstPoint aim = i < 100 ? start : wand;
        gstPoint published, contact;
        app->m_phantom->getPosition_WC(published);
        app->m_phantom->getSCP_WC(contact);
        tip = hand.step(aim, published, contact, button, step_s);
        stylus().set(tip, button);
        app->m_hapScene->runServoTicks(1);
        for (int p = 0; p < passes_per_step; ++p)
            app->update();
    }
    // Then out of the pit and up beside it, button up: the tip and the
    // contact point follow the wand out.
    const gstPoint out(spot.x_mm, spot.y_mm + 8.0, 30.0);
    for (int i = 0; i < 1000; ++i) {
        gstPoint published, contact;
        app->m_phantom->getPosition_WC(published);
        app->m_phantom->getSCP_WC(contact);
        const gstPoint aim = i < 300 ? gstPoint(spot.x_mm, spot.y_mm, 30.0) : out;
        const gstPoint t = hand.step(aim, published, contact, false, step_s);
        stylus().set(t, false);
        app->m_hapScene->runServoTicks(1);
        app->update();
    }
    gstPoint contact_out;
    app->m_phantom->getSCP_WC(contact_out);
    ::testing::internal::GetCapturedStderr();
    EXPECT_NEAR(contact_out.y, out.y, 0.01)
        << spot.what << ": the contact point stayed at " << contact_out.x << " " << contact_out.y
        << " " << contact_out.z;
    EXPECT_NEAR(contact_out.z, out.z, 0.01) << spot.what;
    // 3.8 s held at about 1 mm a second: the tip goes well below the face
    // (16 mm) instead of resting 0.8 mm into it.
    EXPECT_LT(tip.z, 13.5) << spot.what << ": the tip stayed at z " << tip.z;
    // No faster than the hand follows (1 mm a second, a cell at a time):
    // the tip does not fall through the block along a cell boundary.
    EXPECT_GT(tip.z, 9.5) << spot.what << ": the tip sank to z " << tip.z;
}

std::string spotName(const ::testing::TestParamInfo<Spot> &info)
{
    std::string name;
    for (const char *c = info.param.what; *c; ++c)
        name += std::isalnum(static_cast<unsigned char>(*c)) ? *c : '_';
    return name;
}

INSTANTIATE_TEST_SUITE_P(Spots, PitAt, ::testing::ValuesIn(kSpots), spotName);

} // namespace
