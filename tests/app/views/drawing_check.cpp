// A carved block drawn by voxmold on the runtime with its derived mesh and
// cube by cube, in the same run, one case per process (the runtime starts
// once per process):
//
//   drawing_check <case> <dir>
//
// Cases: "replay" (the pit of the recorded stylus path), "pit" (a deep narrow
// pit and scattered cells), "model" (a notch down to the loaded model),
// "twopipes" (the replay's pit on two pipes, carved while both draw). Each
// pipe's pictures go to <dir>/<case>_<mesh|cubes>_<pipe>.ppm; the program
// prints "picture <file> <red pixels>" for each and "differ <pipe> <pixels>",
// and fails (exit status 1) when the two drawings differ in more than a few
// edge pixels, when the block is not in the picture, or when two pipes drew
// different versions of the block in one frame or a carve was missing from
// the first frame that began after it.
#include "VoxmoldApp.h"

#include "BlockDrawing.h"
#include "SceneLock.h"

#include "haptics/VirtualStylus.h"
#include "haptics/gstScene.h"
#include "zozo_ogl.h"

#include <GL/gl.h>
#include <Inventor/SbLinear.h>
#include <X11/Xlib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

constexpr int kMaxPipes = 2;

struct Picture {
    int width = 0, height = 0;
    std::vector<unsigned char> rgb;
};

// Written by each pipe's display thread when asked, read by main.
std::mutex g_pictures_lock;
Picture g_pictures[kMaxPipes];     // guarded by g_pictures_lock
std::atomic<int> g_grab_frame{-1}; // grab in the frame with this number
std::atomic<int> g_grabbed{0};     // pipes that grabbed it
std::atomic<long> g_draws{0};
// Version of the block each pipe drew in each frame (display threads).
std::mutex g_serials_lock;
std::map<int, std::vector<std::uint64_t>> g_serials; // frame -> serial per pipe

class CheckApp : public VoxmoldApp {
  public:
    CheckApp() : VoxmoldApp(0, nullptr) {}

    void frameDraw() override
    {
        VoxmoldApp::frameDraw();
        ++g_draws;
        const int frame = ZOZOGetFrameNumber();
        std::uint64_t serial = 0;
        {
            SceneLock lock;
            const BlockMesh *mesh = blockDrawing() ? blockDrawing()->mesh() : nullptr;
            if (mesh && mesh->frame() == frame)
                serial = mesh->frameSerial();
        }
        {
            std::lock_guard<std::mutex> hold(g_serials_lock);
            std::vector<std::uint64_t> &row = g_serials[frame];
            row.resize(kMaxPipes, 0);
            row[ZOZOPipeNumber()] = serial;
        }
        if (ZOZOGetFrameNumber() != g_grab_frame.load())
            return;
        int x, y, w, h;
        ZOZOGetViewport(&x, &y, &w, &h);
        Picture p;
        p.width = w;
        p.height = h;
        p.rgb.resize(size_t(w) * h * 3);
        glPixelStorei(GL_PACK_ALIGNMENT, 1);
        glReadPixels(x, y, w, h, GL_RGB, GL_UNSIGNED_BYTE, p.rgb.data());
        {
            std::lock_guard<std::mutex> hold(g_pictures_lock);
            g_pictures[ZOZOPipeNumber()] = std::move(p);
        }
        ++g_grabbed;
    }
};

ZOZOCALLBACK asCallback(void (*trampoline)(OIVAppShell *))
{
    return reinterpret_cast<ZOZOCALLBACK>(reinterpret_cast<void (*)()>(trampoline));
}

// Carves at the integer point `p` as the update loop does.
void carve(CheckApp *app, int x, int y, int z)
{
    SceneLock lock;
    app->m_hapScene->beginEditBatch();
    app->modifyCube(SbVec3f(float(x), float(y), float(z)), SbVec3f(0, 0, 0), app->csize,
                    app->tempCube);
    app->m_hapScene->endEditBatch();
}

// The recorded stylus path's pit: three 1 mm layers under the front face.
void carveReplayPit(CheckApp *app)
{
    const float cells[] = {-2.5f, -1.5f, -0.5f, 0.5f, 1.5f, 2.5f};
    for (float z : {15.5f, 14.5f, 13.5f})
        for (float y : cells)
            for (float x : cells)
                carve(app, int(std::floor(x)), int(std::floor(y)), int(std::floor(z)));
}

void carveDeepPit(CheckApp *app)
{
    for (int z = 15; z >= -10; --z)
        for (int y = -1; y <= 1; ++y)
            for (int x = -2; x <= 1; ++x)
                carve(app, x, y, z);
    // A few cells scattered over the front and the sides.
    for (int i = 0; i < 40; ++i)
        carve(app, -15 + (i * 7) % 31, -15 + (i * 11) % 31, 15 - (i % 3));
    for (int i = 0; i < 30; ++i)
        carve(app, 15 - (i % 2), -15 + (i * 5) % 31, -15 + (i * 13) % 31);
}

// A notch out of the top front of the block, down to the model's patch.
void carveNotch(CheckApp *app)
{
    for (int y = 15; y >= 1; --y)
        for (int z = 0; z <= 15; ++z)
            for (int x = -8; x <= 7; ++x)
                carve(app, x, y, z);
}

bool writePpm(const std::string &file, const Picture &p)
{
    FILE *f = std::fopen(file.c_str(), "wb");
    if (!f)
        return false;
    std::fprintf(f, "P6 %d %d 255\n", p.width, p.height);
    for (int row = p.height - 1; row >= 0; --row)
        std::fwrite(p.rgb.data() + size_t(row) * p.width * 3, 1, size_t(p.width) * 3, f);
    return std::fclose(f) == 0;
}

int redPixels(const Picture &p)
{
    int n = 0;
    for (size_t i = 0; i + 2 < p.rgb.size(); i += 3)
        if (p.rgb[i] > 60 && p.rgb[i + 1] < 40 && p.rgb[i + 2] < 40)
            ++n;
    return n;
}

// Pixels whose colour differs by more than a trace of rounding.
int differingPixels(const Picture &a, const Picture &b)
{
    if (a.rgb.size() != b.rgb.size())
        return int(std::max(a.rgb.size(), b.rgb.size()) / 3);
    int n = 0;
    for (size_t i = 0; i + 2 < a.rgb.size(); i += 3) {
        int d = 0;
        for (int c = 0; c < 3; ++c)
            d = std::max(d, std::abs(int(a.rgb[i + c]) - int(b.rgb[i + c])));
        if (d > 8)
            ++n;
    }
    return n;
}

// Waits (bounded) until every pipe has drawn a frame after the request,
// then returns their pictures.
bool grab(int pipes)
{
    g_grabbed = 0;
    g_grab_frame = ZOZOGetFrameNumber() + 3;
    for (int i = 0; i < 3000 && g_grabbed.load() < pipes; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    g_grab_frame = -1;
    return g_grabbed.load() >= pipes;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s replay|pit|model|twopipes <dir>\n", argv[0]);
        return 2;
    }
    XInitThreads();
    const std::string which = argv[1], dir = argv[2];
    if (chdir(dir.c_str()) != 0) {
        std::perror(dir.c_str());
        return 2;
    }
    setenv("HOME", dir.c_str(), 1);
    setenv("ZOZO_HOME", dir.c_str(), 1);
    setenv("VOXMOLD_HAPTIC_DEVICE", "virtual", 1);
    setenv("VOXMOLD_HAPTIC_FIFO", "0", 1);
    if (which == "model")
        setenv("VOXMOLD_LOAD_MODEL", "1", 1);
    const int pipes = which == "twopipes" ? 2 : 1;
    static char units[] = "units meters", sim[] = "simulator y", one[] = "walls simulator",
                two[] = "walls simulator simulator1",
                w0[] = "walldisplay simulator - window 512x512+0+0",
                w1[] = "walldisplay simulator1 - window 512x512+600+0";
    // A narrower simulator view than the default shows the block large.
    static char view[] = "simulatorview 2 2 1";
    static char *defaults1[] = {units, sim, one, w0, view, nullptr};
    static char *defaults2[] = {units, sim, two, w0, w1, view, nullptr};
    ZOZOConfigure(nullptr, nullptr, pipes == 2 ? defaults2 : defaults1);
    ZOZOSetOption(ZOZO_SIM_DRAWWAND, 0);

    // The pointer rests beside the block, in sight.
    voxhaptics::VirtualStylus::forDevice("Default PHANToM").set(gstPoint(20.0, 6.0, 18.0), false);
    CheckApp *app = new CheckApp;
    app->buildScene();
    app->m_hapScene->stopServoLoop();
    app->m_hapScene->runServoTicks(5); // the pointer's place is known before the first frame
    if (which == "pit")
        carveDeepPit(app);
    else if (which == "model")
        carveNotch(app);
    else
        carveReplayPit(app);

    OIVAppShell *shell = app;
    ZOZOInitApplication(asCallback(OIVAppShell::DisplayInitCB), 1, shell);
    ZOZOFrameFunction(asCallback(OIVAppShell::FrameUpdateCB), 1, shell);
    ZOZODisplay(asCallback(OIVAppShell::FrameDrawCB), 1, shell);
    ZOZOInit();
    for (int i = 0; i < 3000 && g_draws.load() < 10; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));

    int status = 0;
    auto fail = [&status](const std::string &why) {
        std::printf("FAIL: %s\n", why.c_str());
        status = 1;
    };

    if (which == "twopipes") {
        // Carves while both pipes draw: every frame's two pictures show one
        // version of the block, and a carve shows in the first frame that
        // begins after it. The cells lie below the pit, each one new.
        std::vector<int> carved_in; // frame number while each carve was made
        for (int i = 0; i < 60; ++i) {
            {
                SceneLock lock;
                app->m_hapScene->beginEditBatch();
                app->modifyCube(SbVec3f(float(-12 + (i % 8) * 3), float(-12 + (i / 8) * 3), 10.0f),
                                SbVec3f(0, 0, 0), app->csize, app->tempCube);
                app->m_hapScene->endEditBatch();
                carved_in.push_back(ZOZOGetFrameNumber());
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(15));
        }
        const int last = carved_in.back() + 3;
        for (int i = 0; i < 3000 && ZOZOGetFrameNumber() <= last; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        std::lock_guard<std::mutex> hold(g_serials_lock);
        int frames = 0;
        for (const auto &row : g_serials) {
            if (row.first <= carved_in.front() || row.first > last)
                continue;
            ++frames;
            if (row.second[0] != row.second[1])
                fail("frame " + std::to_string(row.first) + ": pipe 0 drew version " +
                     std::to_string(row.second[0]) + ", pipe 1 version " +
                     std::to_string(row.second[1]));
        }
        for (int f : carved_in) {
            auto before = g_serials.find(f - 1), after = g_serials.find(f + 1);
            if (before != g_serials.end() && after != g_serials.end() &&
                !(after->second[0] > before->second[0]))
                fail("a carve made in frame " + std::to_string(f) + " is not in frame " +
                     std::to_string(f + 1) + " (versions " + std::to_string(before->second[0]) +
                     ", " + std::to_string(g_serials[f][0]) + ", " +
                     std::to_string(after->second[0]) + ")");
        }
        std::printf("frames checked %d, carves %zu\n", frames, carved_in.size());
    }

    // The same view drawn both ways.
    std::vector<Picture> pictures[2];
    for (int mode = 0; mode < 2; ++mode) {
        {
            SceneLock lock;
            app->blockDrawing()->setMode(mode == 0 ? BlockDrawing::Mode::Mesh
                                                   : BlockDrawing::Mode::Cubes);
        }
        if (!grab(pipes)) {
            fail("no picture from " + std::to_string(pipes) + " pipe(s)");
            break;
        }
        std::lock_guard<std::mutex> hold(g_pictures_lock);
        for (int p = 0; p < pipes; ++p) {
            const std::string file =
                dir + "/" + which + (mode == 0 ? "_mesh_" : "_cubes_") + std::to_string(p) + ".ppm";
            if (!writePpm(file, g_pictures[p]))
                fail("cannot write " + file);
            const int red = redPixels(g_pictures[p]);
            std::printf("picture %s %d\n", file.c_str(), red);
            if (red < 10000)
                fail("the block is not in the picture");
            pictures[mode].push_back(g_pictures[p]);
        }
    }
    for (int p = 0; p < pipes && pictures[1].size() == size_t(pipes); ++p) {
        const int differ = differingPixels(pictures[0][p], pictures[1][p]);
        std::printf("differ %d %d\n", p, differ);
        // Where faces meet, the mesh's edges are not the cubes' edges: a few
        // pixels on a silhouette may round the other way.
        if (differ > 40)
            fail("the mesh and the cubes differ in " + std::to_string(differ) + " pixels");
    }
    std::fflush(stdout);
    ZOZOStopApplication(nullptr, 0);
    ZOZOHalt();
    std::fflush(nullptr);
    _exit(status);
}
