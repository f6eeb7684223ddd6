// The scattered replay (scatter_path.py) as the tests play it without the
// runtime: the scripted stylus, the servo loop stepped one tick (one
// millisecond of the script) at a time, the update loop making two passes
// per tick and the frame update's haptic work every 16 ticks, so nothing
// depends on how busy the machine is. Shared by the scene test and the block
// file test, which plays it in two halves.
#ifndef VOXMOLD_TESTS_APP_SCATTER_FIXTURE_H
#define VOXMOLD_TESTS_APP_SCATTER_FIXTURE_H

#include "VoxmoldApp.h"
#include "app_fixture.h"

#include "haptics/gstPHANToM.h"
#include "haptics/gstScene.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <unistd.h>

namespace scatter {

inline std::string source(const std::string &path)
{
    const char *root = std::getenv("ZOZO_SOURCE_DIR");
    return std::string(root ? root : ".") + "/" + path;
}

inline std::string run(const std::string &command)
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

inline std::string slurp(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// The scene recorded from the replay of 100 cells (scatter100.iv.gz).
inline std::string recordedScene()
{
    return run("gzip -dc '" + source("tests/app/scatter100.iv.gz") + "' 2>/dev/null");
}

inline int noKeys(ZOZODevice) { return 0; }

// Plays the path the scripted device reads with a new VoxmoldApp that first
// opens `open` (if given), to the path's end (the stylus parked at (40, 0,
// 60)); then deletes the app, which writes scene.iv and scene.stl.
inline void play(const char *open)
{
    VoxmoldApp *app = new VoxmoldApp(0, nullptr);
    app->m_keyDown = noKeys;
    if (open) {
        ASSERT_TRUE(app->openBlock(open));
    }
    app->buildScene();
    app->m_hapScene->stopServoLoop();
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
    delete app;
    ASSERT_TRUE(contact.x == 40 && contact.y == 0 && contact.z == 60) << "the path did not end";
}

// A private working directory (the application is made by play()).
class ScatterDir : public WorkDirTest {
  protected:
    // The scripted device, reading path.txt here (no FIFO of presses).
    void scriptedDevice()
    {
        setenv("VOXMOLD_HAPTIC_DEVICE", ("script:" + dir + "/path.txt").c_str(), 1);
        setenv("VOXMOLD_HAPTIC_FIFO", "0", 1);
    }
};

} // namespace scatter

#endif
