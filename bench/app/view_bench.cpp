// voxmold as a whole program, under an X server (xvfb-run):
//
//   frame    the simulator view at 512 x 512 drawn through the runtime and
//            OIVAppShell, with the block carved until it holds 1 000, 5 000,
//            20 000 and 100 000 drawn cubes (the block holds at most 28 672:
//            see carveUntil), drawn from its mesh and cube by cube
//            (VOXMOLD_DRAWING=cubes), against Coin alone drawing the same
//            scene file with the same camera into a bare GLX window of the
//            same size (SoOffscreenRenderer does not run here; see
//            frameCoinChild). Goals: >= 30 frames per second at 20 000 cubes,
//            >= 15 at 100 000.
//   latency  at 20 000 cubes, one display thread drawing, both drawings: from
//            the carve's start (before the application thread takes the
//            SceneLock) to (a) the haptic collision snapshot holding the change
//            (endEditBatch published it), (b) the servo loop rendering it (the
//            force on a stylus pressed into the carved cell drops), (c) the
//            buffer swap of the first frame drawn with it. Goals: (a) under
//            1 ms, (c) the first swap of a frame whose drawing began after it.
//   servo    servo-loop tick intervals (gstScene::getServoLoopStats) while
//            voxmold carves along a scripted stylus path, its main loop
//            spinning on update() and one display thread drawing. Goal: p99
//            within 1.2 ms.
//
// Every measurement runs in a child process of its own (the runtime starts
// once per process); runtime and Coin children alternate so that a change of
// machine load hits both sides alike. Children report wall and CPU time.
//
// usage: app_view_bench [frame|latency|servo|all] [seconds] [rounds] [sizes...]
//        (default: all, 3 s, 3 rounds). Scene files and cameras are left in
//        $VOXMOLD_BENCH_DIR (default: a new directory under /tmp).
#include "VoxmoldApp.h"

#include "SceneLock.h"
#include "SculptCube.h"

#include "haptics/VirtualStylus.h"
#include "haptics/gstScene.h"
#include "zozo_ogl.h"

#include <GL/gl.h>
#include <GL/glx.h>
#include <Inventor/SbViewportRegion.h>
#include <Inventor/SoDB.h>
#include <Inventor/SoInput.h>
#include <Inventor/actions/SoGLRenderAction.h>
#include <Inventor/actions/SoSearchAction.h>
#include <Inventor/actions/SoWriteAction.h>
#include <Inventor/elements/SoGLCacheContextElement.h>
#include <Inventor/nodes/SoCube.h>
#include <Inventor/nodes/SoFrustumCamera.h>
#include <Inventor/nodes/SoSeparator.h>
#include <X11/Xlib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <fcntl.h>
#include <mutex>
#include <string>
#include <sys/resource.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

constexpr int kViewSize = 512;
using Clock = std::chrono::steady_clock;

double nowSeconds()
{
    return std::chrono::duration<double>(Clock::now().time_since_epoch()).count();
}

double cpuSeconds()
{
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

double median(std::vector<double> v)
{
    if (v.empty())
        return 0.0;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

double percentile(std::vector<double> v, double p)
{
    if (v.empty())
        return 0.0;
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, size_t(p * double(v.size() - 1) + 0.5))];
}

double loadAverage()
{
    double l = 0;
    if (FILE *f = std::fopen("/proc/loadavg", "r")) {
        if (std::fscanf(f, "%lf", &l) != 1)
            l = 0;
        std::fclose(f);
    }
    return l;
}

// Writes a picture beside the scene files when asked to (VOXMOLD_BENCH_PPM=1).
void writePicture(const std::string &file, const unsigned char *rgb)
{
    const char *wanted = std::getenv("VOXMOLD_BENCH_PPM");
    if (!wanted || std::strcmp(wanted, "1") != 0)
        return;
    if (FILE *f = std::fopen(file.c_str(), "wb")) {
        std::fprintf(f, "P6 %d %d 255\n", kViewSize, kViewSize);
        for (int row = kViewSize - 1; row >= 0; --row)
            std::fwrite(rgb + size_t(row) * kViewSize * 3, 1, size_t(kViewSize) * 3, f);
        std::fclose(f);
    }
}

int redPixels(const unsigned char *rgb, int pixels, int stride)
{
    int n = 0;
    for (int i = 0; i < pixels; ++i) {
        const unsigned char *p = rgb + i * stride;
        if (p[0] > 60 && p[1] < 40 && p[2] < 40)
            ++n;
    }
    return n;
}

// ---------------------------------------------------------------- runtime side

// Written by the display thread (pipe 0), read by the application thread.
std::atomic<long> g_draws{0};
std::atomic<int> g_red_pixels{-1};
std::atomic<bool> g_grab_picture{false};
std::string g_camera_file; // set before ZOZOInit; the draw that grabs the picture writes it

// Carves under the SceneLock are numbered; the draw that reads the number
// under the same hold draws that carve. Guarded by the SceneLock.
long g_carves_done = 0;

// Swap record: frame number and the carve number its picture holds.
struct Swap {
    int frame;
    long carves_shown;
    double swapped_s;
    double drawn_from_s; // when the frame's draw began
};
std::mutex g_swaps_lock;
std::vector<Swap> g_swaps;             // guarded by g_swaps_lock
thread_local long t_drawn_carves = -1; // display thread: carve number of its last draw
thread_local double t_draw_began = 0;  // display thread: when its last draw began
std::atomic<bool> g_record_swaps{false};

class BenchApp : public VoxmoldApp {
  public:
    BenchApp() : VoxmoldApp(0, nullptr) {}
    SoSeparator *sceneRoot() const { return m_sceneRoot; }

    // VOXMOLD_BENCH_PLAIN_ACTION=1 draws with a plain SoGLRenderAction in
    // place of the shell's SoBoxHighlightRenderAction, to measure what the
    // latter costs per frame.
    void displayInit() override
    {
        OIVAppShell::displayInit();
        const char *plain = std::getenv("VOXMOLD_BENCH_PLAIN_ACTION");
        if (plain && std::strcmp(plain, "1") == 0) {
            SceneLock lock;
            const int pipe = ZOZOPipeNumber();
            SoGLRenderAction *action = new SoGLRenderAction(SbViewportRegion());
            action->setCacheContext(uint32_t(pipe));
            delete m_renderActions[pipe];
            m_renderActions[pipe] = action;
        }
    }

    void frameDraw() override
    {
        t_draw_began = nowSeconds();
        {
            // A carve made after this and before the shell's draw takes the
            // lock is drawn but credited to a later swap: the latency is
            // never understated.
            SceneLock hold;
            t_drawn_carves = g_carves_done;
        }
        const bool grab = g_grab_picture.load();
        if (grab && !g_camera_file.empty())
            writeCamera(); // the head has its tracked place by now
        OIVAppShell::frameDraw();
        if (grab) {
            std::vector<unsigned char> rgb(size_t(kViewSize) * kViewSize * 3);
            glPixelStorei(GL_PACK_ALIGNMENT, 1);
            glReadPixels(0, 0, kViewSize, kViewSize, GL_RGB, GL_UNSIGNED_BYTE, rgb.data());
            g_red_pixels = redPixels(rgb.data(), kViewSize * kViewSize, 3);
            writePicture("view_runtime.ppm", rgb.data());
            g_grab_picture = false;
        }
        ++g_draws;
    }

  private:
    // The projection and view the runtime loaded for this wall and eye, as
    // a frustum camera for the Coin-alone side.
    void writeCamera()
    {
        GLfloat p[16], mv[16];
        glGetFloatv(GL_PROJECTION_MATRIX, p);
        glGetFloatv(GL_MODELVIEW_MATRIX, mv);
        int vx, vy, vw, vh;
        ZOZOGetViewport(&vx, &vy, &vw, &vh);
        if (FILE *f = std::fopen(g_camera_file.c_str(), "w")) {
            for (float v : p)
                std::fprintf(f, "%.9g ", v);
            std::fprintf(f, "\n");
            for (float v : mv)
                std::fprintf(f, "%.9g ", v);
            std::fprintf(f, "\n%d %d %d %d\n", vx, vy, vw, vh);
            std::fclose(f);
        }
        g_camera_file.clear();
    }
};

} // namespace

// The frame loop calls glXWaitGL right after glXSwapBuffers.
extern "C" void glXWaitGL(void)
{
    using Real = void (*)(void);
    static Real real = reinterpret_cast<Real>(dlsym(RTLD_NEXT, "glXWaitGL"));
    real();
    if (!g_record_swaps)
        return;
    const double t = nowSeconds();
    std::lock_guard<std::mutex> guard(g_swaps_lock);
    g_swaps.push_back({ZOZOGetFrameNumber(), t_drawn_carves, t, t_draw_began});
}

namespace {

// The runtime calls every callback with five pointer-sized words, of which
// the shell registers one: the application object.
ZOZOCALLBACK asCallback(void (*trampoline)(OIVAppShell *))
{
    return reinterpret_cast<ZOZOCALLBACK>(reinterpret_cast<void (*)()>(trampoline));
}

// The runtime on one simulator window of 512 x 512, as voxmold configures it.
void configureRuntime(const std::string &dir)
{
    setenv("HOME", dir.c_str(), 1);
    setenv("ZOZO_HOME", dir.c_str(), 1);
    if (chdir(dir.c_str()) != 0)
        std::perror(dir.c_str());
    static char units[] = "units meters", sim[] = "simulator y", walls[] = "walls simulator",
                window[] = "walldisplay simulator - window 512x512+0+0";
    static char *defaults[] = {units, sim, walls, window, nullptr};
    ZOZOConfigure(nullptr, nullptr, defaults);
    ZOZOSetOption(ZOZO_SIM_DRAWWAND, 0);
}

void startRuntime(BenchApp *app)
{
    OIVAppShell *shell = app;
    ZOZOInitApplication(asCallback(OIVAppShell::DisplayInitCB), 1, shell);
    ZOZOFrameFunction(asCallback(OIVAppShell::FrameUpdateCB), 1, shell);
    ZOZODisplay(asCallback(OIVAppShell::FrameDrawCB), 1, shell);
    ZOZOInit();
}

[[noreturn]] void endRuntime()
{
    std::fflush(stdout);
    ZOZOStopApplication(nullptr, 0);
    ZOZOExit();
    _exit(0);
}

int countCubes(SoNode *root)
{
    SoSearchAction search;
    search.setType(SoCube::getClassTypeId());
    search.setInterest(SoSearchAction::ALL);
    search.setSearchingAll(TRUE);
    search.apply(root);
    return search.getPaths().getLength();
}

// Carves 1 mm cells from the front face (z = 15) backwards until at least
// `target` cubes are drawn: one cell in each 2 mm cube, so every carve leaves
// seven 1 mm cubes beside the hole. Returns the number of drawn cubes. With a
// cell carved in each of its 4 096 2 mm cubes the block holds 28 672 cubes,
// as many as it can (it has 32 768 cells of 1 mm, and no 2 mm cube holds more
// than seven cubes once one of its cells is gone): a larger target stops there.
int carveUntil(BenchApp *app, SoNode *root, int target)
{
    SceneLock lock;
    int cubes = countCubes(root);
    for (int z = 15; z >= -15 && cubes < target; z -= 2)
        for (int y = -15; y <= 15 && cubes < target; y += 2)
            for (int x = -15; x <= 15 && cubes < target; x += 2) {
                app->m_hapScene->beginEditBatch();
                app->modifyCube(SbVec3f(float(x), float(y), float(z)), SbVec3f(0, 0, 0), app->csize,
                                app->tempCube);
                app->m_hapScene->endEditBatch();
                if (x % 8 == 1)
                    cubes = countCubes(root);
            }
    return countCubes(root);
}

SoNode *sceneRootOf(BenchApp *app) { return app->sceneRoot(); }

int noKey(ZOZODevice) { return 0; }

bool writeIv(SoNode *root, const std::string &file)
{
    SceneLock lock;
    SoOutput out;
    if (!out.openFile(file.c_str()))
        return false;
    SoWriteAction write(&out);
    write.apply(root);
    out.closeFile();
    return true;
}

std::string ivName(const std::string &dir, int cubes)
{
    return dir + "/view_" + std::to_string(cubes) + ".iv";
}

void quietStderr()
{
    int null = open("/dev/null", O_WRONLY);
    dup2(null, 2); // the runtime's progress lines and update()'s "rad=" lines
}

// Frame time of the runtime drawing the carved block. Prints
// "ms_per_frame cpu_ms_per_frame cubes red_pixels".
[[noreturn]] void frameRuntimeChild(int target, double seconds, const std::string &dir,
                                    const std::string &drawing)
{
    quietStderr();
    setenv("VOXMOLD_DRAWING", drawing.c_str(), 1);
    setenv("VOXMOLD_HAPTIC_DEVICE", "virtual", 1);
    setenv("VOXMOLD_HAPTIC_FIFO", "0", 1);
    configureRuntime(dir);
    BenchApp *app = new BenchApp;
    app->buildScene();
    // Drawing alone is compared: the servo loop has no counterpart on the
    // Coin side (the latency and servo runs keep it going).
    app->m_hapScene->stopServoLoop();
    SoNode *root = sceneRootOf(app);
    const int cubes = carveUntil(app, root, target);
    writeIv(root, ivName(dir, target));
    g_camera_file = dir + "/view_camera.txt";
    startRuntime(app);

    while (g_draws < 20) // window up, first frames drawn
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const long f0 = ZOZOGetFrameNumber();
    const double c0 = cpuSeconds(), t0 = nowSeconds();
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    const long f1 = ZOZOGetFrameNumber();
    const double c1 = cpuSeconds(), t1 = nowSeconds();
    g_grab_picture = true;
    while (g_grab_picture)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    const double n = double(std::max(1L, f1 - f0));
    std::printf("%f %f %d %d\n", 1000.0 * (t1 - t0) / n, 1000.0 * (c1 - c0) / n, cubes,
                g_red_pixels.load());
    endRuntime();
}

// ------------------------------------------------------------ Coin-alone side

// A frustum camera that reproduces the runtime's matrices: GL's column-major
// arrays read as Inventor's row-vector SbMatrix.
SoFrustumCamera *cameraFrom(const std::string &file)
{
    float p[16], mv[16];
    FILE *f = std::fopen(file.c_str(), "r");
    if (!f)
        return nullptr;
    bool ok = true;
    for (float &v : p)
        ok = ok && std::fscanf(f, "%f", &v) == 1;
    for (float &v : mv)
        ok = ok && std::fscanf(f, "%f", &v) == 1;
    std::fclose(f);
    if (!ok)
        return nullptr;
    // glFrustum: p[0] = 2n/(r-l), p[8] = (r+l)/(r-l), p[5] = 2n/(t-b),
    // p[9] = (t+b)/(t-b), p[10] = -(f+n)/(f-n), p[14] = -2fn/(f-n).
    const double a = p[10], b = p[14];
    const double near_d = b / (a - 1.0), far_d = b / (a + 1.0);
    const double width = 2.0 * near_d / p[0], height = 2.0 * near_d / p[5];
    const double cx = p[8] * width / 2.0, cy = p[9] * height / 2.0;
    SbMatrix view(mv[0], mv[1], mv[2], mv[3], mv[4], mv[5], mv[6], mv[7], mv[8], mv[9], mv[10],
                  mv[11], mv[12], mv[13], mv[14], mv[15]);
    SbMatrix camera_from_view = view.inverse();
    SbVec3f translation, scale;
    SbRotation rotation, scale_orientation;
    camera_from_view.getTransform(translation, rotation, scale, scale_orientation);
    SoFrustumCamera *camera = new SoFrustumCamera;
    camera->position.setValue(translation);
    camera->orientation.setValue(rotation);
    camera->left.setValue(float(cx - width / 2.0));
    camera->right.setValue(float(cx + width / 2.0));
    camera->bottom.setValue(float(cy - height / 2.0));
    camera->top.setValue(float(cy + height / 2.0));
    camera->nearDistance.setValue(float(near_d));
    camera->farDistance.setValue(float(far_d));
    camera->viewportMapping.setValue(SoCamera::LEAVE_ALONE);
    return camera;
}

// Coin alone: the scene file and the runtime's camera drawn by a plain
// SoGLRenderAction into a bare double-buffered GLX window of the same size,
// cleared and swapped as the runtime's frame loop does (glXSwapBuffers, then
// glXWaitGL). SoOffscreenRenderer cannot be used here: Coin 4.0 probes its
// offscreen size through a GLX pixmap context, which Xvfb refuses without
// +iglx, and with +iglx the probe runs indirect, reads an empty GL_VERSION
// and clamps the largest offscreen buffer to 1 x 0 pixels.
// Prints "ms_per_frame cpu_ms_per_frame cubes red_pixels".
[[noreturn]] void frameCoinChild(int target, double seconds, const std::string &dir)
{
    SoDB::init();
    SoInput in;
    if (!in.openFile(ivName(dir, target).c_str()))
        _exit(2);
    SoSeparator *scene = SoDB::readAll(&in);
    SoFrustumCamera *camera = cameraFrom(dir + "/view_camera.txt");
    if (!scene || !camera)
        _exit(3);
    SoSeparator *root = new SoSeparator;
    root->ref();
    root->addChild(camera);
    root->addChild(scene);
    const int cubes = countCubes(root);

    Display *d = XOpenDisplay(nullptr);
    if (!d)
        _exit(4);
    int attributes[] = {GLX_DOUBLEBUFFER, GLX_RGBA, GLX_RED_SIZE,  1,
                        GLX_GREEN_SIZE,   1,        GLX_BLUE_SIZE, 1,
                        GLX_DEPTH_SIZE,   1,        None};
    XVisualInfo *vi = glXChooseVisual(d, DefaultScreen(d), attributes);
    if (!vi)
        _exit(5);
    XSetWindowAttributes wa{};
    wa.colormap = XCreateColormap(d, DefaultRootWindow(d), vi->visual, AllocNone);
    Window w = XCreateWindow(d, DefaultRootWindow(d), 0, 0, kViewSize, kViewSize, 0, vi->depth,
                             InputOutput, vi->visual, CWColormap, &wa);
    XMapWindow(d, w);
    XSync(d, False);
    GLXContext c = glXCreateContext(d, vi, nullptr, True);
    glXMakeCurrent(d, w, c);

    SoGLRenderAction action{SbViewportRegion(kViewSize, kViewSize)};
    action.setCacheContext(SoGLCacheContextElement::getUniqueCacheContext());
    action.setTransparencyType(SoGLRenderAction::BLEND);
    int red = -1;
    auto frame = [&](bool grab) {
        glViewport(0, 0, kViewSize, kViewSize);
        glClearColor(0, 0, 0, 1);
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
        glEnable(GL_NORMALIZE); // as OIVAppShell draws: normals under the units scale
        action.apply(root);
        if (grab) {
            std::vector<unsigned char> rgb(size_t(kViewSize) * kViewSize * 3);
            glPixelStorei(GL_PACK_ALIGNMENT, 1);
            glReadPixels(0, 0, kViewSize, kViewSize, GL_RGB, GL_UNSIGNED_BYTE, rgb.data());
            red = redPixels(rgb.data(), kViewSize * kViewSize, 3);
            writePicture(dir + "/view_coin.ppm", rgb.data());
        }
        glXSwapBuffers(d, w);
        glXWaitGL();
    };
    for (int i = 0; i < 20; ++i)
        frame(false);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    long frames = 0;
    const double c0 = cpuSeconds(), t0 = nowSeconds();
    double t1 = t0;
    while (t1 - t0 < seconds) {
        frame(false);
        ++frames;
        t1 = nowSeconds();
    }
    const double c1 = cpuSeconds();
    frame(true);
    std::printf("%f %f %d %d\n", 1000.0 * (t1 - t0) / double(frames),
                1000.0 * (c1 - c0) / double(frames), cubes, red);
    std::fflush(stdout);
    _exit(0);
}

// ------------------------------------------------------------------ latency

// Carves cells in the front face one at a time, the stylus pressed 0.7 mm
// into each, the servo loop running and one display thread drawing a block of
// `cubes` cubes. Prints one line per carve: "publish_us felt_us swap_ms swaps
// frame_ms pressed_n wait_us", times from the carve's start, before the
// SceneLock is taken (wait_us: how long taking it took).
[[noreturn]] void latencyChild(int carves, int cubes, const std::string &dir,
                               const std::string &drawing)
{
    quietStderr();
    setenv("VOXMOLD_DRAWING", drawing.c_str(), 1);
    setenv("VOXMOLD_HAPTIC_DEVICE", "virtual", 1);
    setenv("VOXMOLD_HAPTIC_FIFO", "0", 1);
    configureRuntime(dir);
    voxhaptics::VirtualStylus &stylus = voxhaptics::VirtualStylus::forDevice("Default PHANToM");
    stylus.set(gstPoint(0.5, 0.5, 30.0), false);
    BenchApp *app = new BenchApp;
    app->buildScene();
    SoNode *root = sceneRootOf(app);
    carveUntil(app, root, cubes); // a carved block, not the intact one
    startRuntime(app);
    while (g_draws < 20)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    g_record_swaps = true;

    for (int k = 0; k < carves; ++k) {
        // Cells of the front layer in the rows the set-up left intact
        // (it carved odd x and y only): even x, even y.
        const int x = -14 + 2 * (k % 15), y = -14 + 2 * ((k / 15) % 15);
        const gstPoint tip(x + 0.5, y + 0.5, 15.3);
        stylus.set(gstPoint(tip.x, tip.y, 17.0), false); // approach from outside
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        stylus.set(tip, false);
        std::this_thread::sleep_for(std::chrono::milliseconds(60));
        const double pressed_n = stylus.lastForce().z;

        // Between frames or in the middle of one, as it comes.
        std::this_thread::sleep_for(std::chrono::microseconds(1000 + 997 * (k % 17)));
        const double started = nowSeconds();
        double returned, published, locked;
        {
            SceneLock lock;
            locked = nowSeconds();
            app->m_hapScene->beginEditBatch();
            app->modifyCube(SbVec3f(float(x), float(y), 15.0f), SbVec3f(0, 0, 0), app->csize,
                            app->tempCube);
            returned = nowSeconds();
            app->m_hapScene->endEditBatch();
            published = nowSeconds();
            ++g_carves_done;
        }
        const long carve_number = g_carves_done;
        // The proxy falls into the hole: the force drops.
        double felt = -1;
        while (nowSeconds() - started < 0.1) {
            if (std::fabs(stylus.lastForce().z) < 0.5 * std::fabs(pressed_n)) {
                felt = nowSeconds();
                break;
            }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(150));
        double swapped = -1, previous_swap = -1;
        int swaps_between = 0;
        int first_after = -1; // the first frame begun after the carve shows it: 1, or not: 0
        {
            std::lock_guard<std::mutex> guard(g_swaps_lock);
            for (const Swap &s : g_swaps)
                if (first_after < 0 && s.drawn_from_s > published)
                    first_after = s.carves_shown >= carve_number ? 1 : 0;
            for (const Swap &s : g_swaps) {
                if (s.swapped_s <= started) {
                    previous_swap = s.swapped_s;
                    continue;
                }
                ++swaps_between;
                if (s.carves_shown >= carve_number) {
                    swapped = s.swapped_s;
                    break;
                }
            }
            g_swaps.clear();
        }
        double frame_ms = -1;
        if (previous_swap > 0 && swapped > 0 && swaps_between > 0)
            frame_ms = 1000.0 * (swapped - previous_swap) / swaps_between;
        std::printf("%f %f %f %d %f %f %f %d\n", 1e6 * (published - started),
                    felt > 0 ? 1e6 * (felt - started) : -1.0,
                    swapped > 0 ? 1000.0 * (swapped - started) : -1.0, swaps_between, frame_ms,
                    pressed_n, 1e6 * (locked - started), first_after);
    }
    endRuntime();
}

// ------------------------------------------------------------------- servo

// A path through the front of the block, button held: 1 mm steps along rows
// of cells in three layers, then the same again.
std::string writeCarvePath(const std::string &dir)
{
    const std::string file = dir + "/view_carve_path.txt";
    FILE *f = std::fopen(file.c_str(), "w");
    double t = 0;
    std::fprintf(f, "0 0.5 0.5 30 0\n");
    t = 200;
    for (int layer = 0; layer < 3; ++layer) {
        const double z = 15.3 - layer;
        for (int y = -8; y < 8; ++y)
            for (int i = 0; i < 16; ++i) {
                const int x = (y % 2 == 0) ? -8 + i : 7 - i;
                std::fprintf(f, "%.0f %.1f %.1f %.1f 1\n", t, x + 0.5, y + 0.5, z);
                t += 20;
            }
    }
    std::fprintf(f, "%.0f 0.5 0.5 30 0\nloop\n", t + 200);
    std::fclose(f);
    return file;
}

// Prints "p50_us p99_us p999_us max_us within_1050 late overruns ticks fifo
// passes carves_drawn cpu_s wall_s frames".
[[noreturn]] void servoChild(double seconds, bool display, const std::string &dir)
{
    quietStderr();
    const std::string path = writeCarvePath(dir);
    setenv("VOXMOLD_HAPTIC_DEVICE", ("script:" + path).c_str(), 1);
    configureRuntime(dir);
    BenchApp *app = new BenchApp;
    if (!display)
        app->m_keyDown = noKey; // no runtime started: no key table to read
    app->buildScene();
    if (display)
        startRuntime(app);
    const double c0 = cpuSeconds(), t0 = nowSeconds();
    const long f0 = display ? ZOZOGetFrameNumber() : 0;
    long passes = 0;
    while (nowSeconds() - t0 < seconds) {
        app->update();
        ++passes;
    }
    const double c1 = cpuSeconds(), t1 = nowSeconds();
    const long f1 = display ? ZOZOGetFrameNumber() : 0;
    const voxhaptics::ServoLoopStats s = app->m_hapScene->getServoLoopStats();
    app->m_hapScene->stopServoLoop();
    int cubes;
    {
        SceneLock lock;
        cubes = countCubes(sceneRootOf(app));
    }
    std::printf("%f %f %f %f %f %llu %llu %llu %d %ld %d %f %f %ld\n", s.interval_p50_us,
                s.interval_p99_us, s.interval_p999_us, s.interval_max_us, s.fraction_within_1050_us,
                (unsigned long long)s.late_ticks, (unsigned long long)s.overruns,
                (unsigned long long)s.ticks, s.realtime_priority ? 1 : 0, passes, cubes, c1 - c0,
                t1 - t0, f1 - f0);
    if (display)
        endRuntime();
    std::fflush(stdout);
    _exit(0);
}

// ------------------------------------------------------------------ driver

std::string g_self;

std::vector<std::vector<double>> runChild(const std::string &args)
{
    std::vector<std::vector<double>> rows;
    const std::string command = g_self + " " + args;
    if (FILE *p = popen(command.c_str(), "r")) {
        char line[512];
        while (std::fgets(line, sizeof line, p)) {
            std::vector<double> row;
            char *s = line, *end;
            for (double v = std::strtod(s, &end); end != s; v = std::strtod(s, &end)) {
                row.push_back(v);
                s = end;
            }
            if (!row.empty())
                rows.push_back(row);
        }
        const int status = pclose(p);
        if (status != 0)
            std::fprintf(stderr, "child \"%s\" ended with status %d\n", args.c_str(), status);
    }
    return rows;
}

void runFrames(const std::string &dir, double seconds, int rounds, const std::vector<int> &sizes)
{
    std::printf("== frame time, simulator view %dx%d (medians of %d rounds, %.1f s each)\n",
                kViewSize, kViewSize, rounds, seconds);
    std::printf("%7s %6s | %8s %8s %6s | %8s %8s %6s | %8s %8s | %6s %6s | %5s\n", "target",
                "cubes", "mesh_ms", "mesh_cpu", "fps", "cubes_ms", "cubes_cpu", "fps", "coin_ms",
                "coin_cpu", "m/coin", "c/coin", "load");
    for (int target : sizes) {
        std::vector<double> mesh_ms, mesh_cpu, cubes_ms, cubes_cpu, coin_ms, coin_cpu;
        double cubes = 0;
        const double load0 = loadAverage();
        for (int r = 0; r < rounds; ++r) {
            const std::string a =
                std::to_string(target) + " " + std::to_string(seconds) + " " + dir;
            auto mesh = runChild("frame-runtime " + a + " mesh");
            auto old = runChild("frame-runtime " + a + " cubes");
            auto coin = runChild("frame-coin " + a);
            if (mesh.empty() || mesh[0].size() < 4 || old.empty() || old[0].size() < 4 ||
                coin.empty() || coin[0].size() < 4)
                continue;
            mesh_ms.push_back(mesh[0][0]);
            mesh_cpu.push_back(mesh[0][1]);
            cubes = mesh[0][2];
            cubes_ms.push_back(old[0][0]);
            cubes_cpu.push_back(old[0][1]);
            coin_ms.push_back(coin[0][0]);
            coin_cpu.push_back(coin[0][1]);
        }
        const double load = 0.5 * (load0 + loadAverage());
        const double m = median(mesh_ms), c = median(cubes_ms), k = std::max(1e-9, median(coin_ms));
        std::printf(
            "%7d %6.0f | %8.2f %8.2f %6.1f | %8.2f %8.2f %6.1f | %8.2f %8.2f | %6.2f %6.2f | "
            "%5.2f\n",
            target, cubes, m, median(mesh_cpu), 1000.0 / std::max(1e-9, m), c, median(cubes_cpu),
            1000.0 / std::max(1e-9, c), k, median(coin_cpu), m / k, c / k, load);
        std::fflush(stdout);
    }
}

void runLatency(const std::string &dir, int carves, int cubes)
{
    for (const char *drawing : {"mesh", "cubes"}) {
        std::printf("== carve latency, %s drawing, %d cubes, %d carves, servo loop running, one "
                    "display thread\n",
                    drawing, cubes, carves);
        const double load0 = loadAverage();
        auto rows = runChild("latency " + std::to_string(carves) + " " + std::to_string(cubes) +
                             " " + dir + " " + drawing);
        std::vector<double> publish, felt, swap, swaps, frame, wait;
        int unfelt = 0, unshown = 0, first_shows = 0, first_misses = 0;
        for (auto &r : rows) {
            if (r.size() < 8)
                continue;
            if (r[7] > 0)
                ++first_shows;
            else if (r[7] == 0)
                ++first_misses;
            publish.push_back(r[0]);
            wait.push_back(r[6]);
            if (r[1] >= 0)
                felt.push_back(r[1]);
            else
                ++unfelt;
            if (r[2] >= 0) {
                swap.push_back(r[2]);
                swaps.push_back(r[3]);
            } else {
                ++unshown;
            }
            if (r[4] > 0)
                frame.push_back(r[4]);
        }
        std::printf("carves %zu  load %.2f\n", rows.size(), 0.5 * (load0 + loadAverage()));
        std::printf("carve start -> SceneLock taken (us):       p50 %.1f p99 %.1f max %.1f\n",
                    percentile(wait, 0.5), percentile(wait, 0.99), percentile(wait, 1.0));
        std::printf("carve start -> snapshot published (us):    p50 %.1f p99 %.1f max %.1f\n",
                    percentile(publish, 0.5), percentile(publish, 0.99), percentile(publish, 1.0));
        std::printf("carve start -> force drop felt (us):       p50 %.1f p99 %.1f max %.1f "
                    "(not felt within 100 ms: %d)\n",
                    percentile(felt, 0.5), percentile(felt, 0.99), percentile(felt, 1.0), unfelt);
        std::printf("carve start -> swap showing it (ms):       p50 %.2f p99 %.2f max %.2f "
                    "(not shown: %d)\n",
                    percentile(swap, 0.5), percentile(swap, 0.99), percentile(swap, 1.0), unshown);
        int one = 0, two = 0, more = 0;
        for (double v : swaps)
            (v <= 1 ? one : v <= 2 ? two : more)++;
        std::printf("swaps until shown: 1: %d  2: %d  more: %d   frame period p50 %.2f ms\n", one,
                    two, more, percentile(frame, 0.5));
        std::printf("shown by the first frame whose drawing began after the carve: %d of %d\n",
                    first_shows, first_shows + first_misses);
        std::fflush(stdout);
    }
}

void runServo(const std::string &dir, double seconds, int rounds)
{
    std::printf("== servo loop while carving (scripted path), %d rounds of %.1f s\n", rounds,
                seconds);
    std::printf("%-22s %8s %8s %8s %8s %7s %6s %7s %4s %9s %6s %6s %6s %5s\n", "case", "p50_us",
                "p99_us", "p999_us", "max_us", "<=1.05", "late", "ticks", "fifo", "passes", "cubes",
                "cpu_s", "frames", "load");
    for (int display = 1; display >= 0; --display) {
        for (int r = 0; r < rounds; ++r) {
            const double load0 = loadAverage();
            auto rows = runChild(std::string("servo ") + std::to_string(seconds) + " " +
                                 std::to_string(display) + " " + dir);
            if (rows.empty() || rows[0].size() < 14)
                continue;
            const auto &v = rows[0];
            std::printf("%-22s %8.0f %8.0f %8.0f %8.0f %7.3f %6.0f %7.0f %4.0f %9.0f %6.0f %6.2f "
                        "%6.0f %5.2f\n",
                        display ? "main loop + display" : "main loop, no display", v[0], v[1], v[2],
                        v[3], v[4], v[5], v[7], v[8], v[9], v[10], v[11], v[13],
                        0.5 * (load0 + loadAverage()));
            std::fflush(stdout);
        }
    }
}

} // namespace

int main(int argc, char **argv)
{
    XInitThreads();
    g_self = argv[0];
    const std::string mode = argc > 1 ? argv[1] : "all";
    if (mode == "frame-runtime" && argc > 5)
        frameRuntimeChild(std::atoi(argv[2]), std::atof(argv[3]), argv[4], argv[5]);
    if (mode == "frame-coin" && argc > 4)
        frameCoinChild(std::atoi(argv[2]), std::atof(argv[3]), argv[4]);
    if (mode == "latency" && argc > 5)
        latencyChild(std::atoi(argv[2]), std::atoi(argv[3]), argv[4], argv[5]);
    if (mode == "servo" && argc > 4)
        servoChild(std::atof(argv[2]), std::atoi(argv[3]) != 0, argv[4]);

    const double seconds = argc > 2 ? std::atof(argv[2]) : 3.0;
    const int rounds = argc > 3 ? std::atoi(argv[3]) : 3;
    std::string dir;
    if (const char *d = std::getenv("VOXMOLD_BENCH_DIR")) {
        dir = d;
    } else {
        char pattern[] = "/tmp/voxmold-view-bench.XXXXXX";
        if (!mkdtemp(pattern))
            return 1;
        dir = pattern;
    }
    std::printf("# load average at start %.2f, %u cores, files in %s\n", loadAverage(),
                std::thread::hardware_concurrency(), dir.c_str());
    std::vector<int> sizes;
    for (int i = 4; i < argc; ++i)
        sizes.push_back(std::atoi(argv[i]));
    if (sizes.empty())
        sizes = {1000, 5000, 20000, 100000};
    if (mode == "all" || mode == "frame")
        runFrames(dir, seconds, rounds, sizes);
    if (mode == "all" || mode == "latency")
        runLatency(dir, 60, 20000);
    if (mode == "all" || mode == "servo")
        runServo(dir, 2.0 * seconds, rounds);
    return 0;
}
