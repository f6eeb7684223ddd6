// The scattered replay (scatter_path.py) played by the scripted stylus, the
// servo loop stepped one tick (one millisecond of the script) at a time and
// the update loop making two passes per tick, the frame update's haptic work
// every 16 ticks, no runtime: so the test does not depend on how busy the
// machine is. "scene.iv" must be byte for byte the file recorded from the
// same replay played in real time before the block got its derived drawing
// (scatter100.iv.gz), and every press must have carved.
//
// VOXMOLD_RECORD_SCENE=<file> keeps the written scene.iv (to record it).
#include "scatter_fixture.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <unistd.h>

namespace {

constexpr int kCells = 100;

using scatter::run;
using scatter::slurp;
using scatter::source;

using ScatteredReplay = scatter::ScatterDir;

TEST_F(ScatteredReplay, WritesTheRecordedScene)
{
    const std::string script = source("tests/app/scatter_path.py");
    // Presses of 60 ms, starting at once.
    ASSERT_EQ(std::system(("python3 '" + script + "' script '" + dir + "/path.txt' " +
                           std::to_string(kCells) + " 60 10 200")
                              .c_str()),
              0);
    scriptedDevice();
    std::FILE *quiet = std::freopen("/dev/null", "w", stderr); // the passes' "rad=" lines
    ASSERT_NE(quiet, nullptr);
    scatter::play(nullptr); // writes scene.iv

    const std::string census =
        run("'" + std::string(std::getenv("ZOZO_BINARY_DIR")) +
            "/tests/app/voxmold_scene_check' '" + dir + "/scene.iv' | tail -n 1");
    const std::string want = run("python3 '" + script + "' count " + std::to_string(kCells));
    EXPECT_EQ(census.substr(0, census.find(" volume")), "cubes " + want.substr(0, want.size() - 1))
        << "a press did not carve";
    const std::string written = slurp(dir + "/scene.iv");
    if (const char *record = std::getenv("VOXMOLD_RECORD_SCENE"))
        std::ofstream(record, std::ios::binary) << written;
    const std::string recorded = scatter::recordedScene();
    ASSERT_FALSE(recorded.empty()) << "no recorded scene";
    EXPECT_TRUE(written == recorded)
        << "scene.iv (" << written.size() << " bytes) differs from the recorded one ("
        << recorded.size() << " bytes)";
}

} // namespace
