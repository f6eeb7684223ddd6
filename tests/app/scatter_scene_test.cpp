// The scattered replay (scatter_path.py) played by the scripted stylus, the
// servo loop stepped one tick (one millisecond of the script) at a time and
// the update loop making two passes per tick, the frame update's haptic work
// every 16 ticks, no runtime: so the test does not depend on how busy the
// machine is. "scene.iv" must be byte for byte the file recorded from the
// same replay played in real time before the block got its derived drawing
// (scatter100.iv.gz), and every press must have carved.
//
// VOXMOLD_RECORD_SCENE=<file> keeps the written scene.iv (to record it).
#include "VoxmoldApp.h"

#include "haptics/gstPHANToM.h"
#include "haptics/gstScene.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <unistd.h>

namespace {

constexpr int kCells = 100;

std::string source(const std::string &path)
{
    const char *root = std::getenv("ZOZO_SOURCE_DIR");
    return std::string(root ? root : ".") + "/" + path;
}

std::string run(const std::string &command)
{
    std::string out;
    if (FILE *p = popen(command.c_str(), "r")) {
        char buffer[4096];
        for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, p)) > 0;)
            out.append(buffer, n);
        pclose(p);
    }
    return out;
}

std::string slurp(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

int noKeys(ZOZODevice) { return 0; }

TEST(ScatteredReplay, WritesTheRecordedScene)
{
    char pattern[] = "/tmp/voxmold-scatter.XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    const std::string dir = pattern;
    ASSERT_EQ(chdir(dir.c_str()), 0);
    const std::string script = source("tests/app/scatter_path.py");
    // Presses of 60 ms, starting at once.
    ASSERT_EQ(std::system(("python3 '" + script + "' script '" + dir + "/path.txt' " +
                           std::to_string(kCells) + " 60 10 200")
                              .c_str()),
              0);
    setenv("VOXMOLD_HAPTIC_DEVICE", ("script:" + dir + "/path.txt").c_str(), 1);
    setenv("VOXMOLD_HAPTIC_FIFO", "0", 1);

    VoxmoldApp *app = new VoxmoldApp(0, nullptr);
    app->m_keyDown = noKeys;
    std::FILE *quiet = std::freopen("/dev/null", "w", stderr); // the passes' "rad=" lines
    ASSERT_NE(quiet, nullptr);
    app->buildScene();
    app->m_hapScene->stopServoLoop();
    // Until the stylus parks where the path ends: the path lasts about
    // 9 500 ticks.
    gstPoint contact;
    for (int tick = 0; tick < 30000 && !(contact.x == 40 && contact.y == 0 && contact.z == 60);
         ++tick) {
        app->m_hapScene->runServoTicks(1);
        app->update();
        app->update();
        if (tick % 16 == 0) {
            app->m_hapScene->updateEvents();
            app->m_hapScene->updateGraphics();
            app->m_phantom->getSCP_WC(contact);
        }
    }
    delete app; // writes scene.iv
    ASSERT_TRUE(contact.x == 40 && contact.y == 0 && contact.z == 60) << "the path did not end";

    const std::string census =
        run("'" + std::string(std::getenv("ZOZO_BINARY_DIR")) +
            "/tests/app/voxmold_scene_check' '" + dir + "/scene.iv' | tail -n 1");
    const std::string want = run("python3 '" + script + "' count " + std::to_string(kCells));
    EXPECT_EQ(census.substr(0, census.find(" volume")), "cubes " + want.substr(0, want.size() - 1))
        << "a press did not carve";
    const std::string written = slurp(dir + "/scene.iv");
    if (const char *record = std::getenv("VOXMOLD_RECORD_SCENE"))
        std::ofstream(record, std::ios::binary) << written;
    const std::string recorded =
        run("gzip -dc '" + source("tests/app/scatter100.iv.gz") + "' 2>/dev/null");
    ASSERT_FALSE(recorded.empty()) << "no recorded scene";
    EXPECT_TRUE(written == recorded)
        << "scene.iv (" << written.size() << " bytes) differs from the recorded one ("
        << recorded.size() << " bytes)";
    std::system(("rm -rf '" + dir + "'").c_str());
}

} // namespace
