// Per-frame cost of the runtime's display loop with 1, 2 and 4 pipes against
// bare threads that clear, swap (glXSwapBuffers, glXWaitGL) and meet twice
// per frame on windows of the same sizes.
//
// Every measurement runs in a child process of its own (the runtime starts
// once per process), and bare and runtime children alternate, so a change of
// machine load hits both sides alike. For each side it prints the median over
// the rounds of
//   - wall-clock milliseconds per frame,
//   - process CPU milliseconds per frame (user + system, all threads),
//   - X round trips per frame (replies awaited from the server, counted by
//     standing in front of libX11's _XReply),
//   - "own" microseconds per frame and display thread: the frame's wall time
//     less the time spent in the GL work both sides do alike (the clear, the
//     swap and glXWaitGL, timed by standing in front of the two GLX calls).
//     On a loaded machine the GL work's time swings by tens of microseconds
//     from round to round; what is left is the loop's own share,
//     which is what the runtime adds to an application's frame.
// The wall ratio is the median of the ratios of the rounds taken side by
// side (bare, then runtime), which follows the load better than a ratio of
// two medians.
//
// usage: display_frame_bench [seconds_per_round [rounds]]   (default 2 s, 5)
// Run under an X server, e.g. scripts/xvfb-test bench/display/display_frame_bench
#include <GL/glx.h>
#include <X11/Xlib.h>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <dlfcn.h>
#include <fcntl.h>
#include <pthread.h>
#include <string>
#include <sys/resource.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "zozo_ogl.h"

namespace {

constexpr int kWidth = 320, kHeight = 240;
using Clock = std::chrono::steady_clock;

std::atomic<long> round_trips{0};
// Nanoseconds every thread spent in the clear, the swap and glXWaitGL.
std::atomic<long long> gl_ns{0};

long long now_ns()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch())
        .count();
}

// Adds the time of its life to gl_ns.
struct GlTimer {
    long long start = now_ns();
    ~GlTimer() { gl_ns.fetch_add(now_ns() - start, std::memory_order_relaxed); }
};

} // namespace

// Both sides swap and wait through these; the real ones do the work.
extern "C" void glXSwapBuffers(Display *display, GLXDrawable drawable)
{
    using Real = void (*)(Display *, GLXDrawable);
    static Real real = reinterpret_cast<Real>(dlsym(RTLD_NEXT, "glXSwapBuffers"));
    GlTimer timer;
    real(display, drawable);
}

extern "C" void glXWaitGL(void)
{
    using Real = void (*)(void);
    static Real real = reinterpret_cast<Real>(dlsym(RTLD_NEXT, "glXWaitGL"));
    GlTimer timer;
    real();
}

// Every reply libX11 waits for passes here; the real one does the work.
// (The reply is passed through untouched, so its type stays opaque here.)
extern "C" Status _XReply(Display *display, void *reply, int extra, Bool discard)
{
    using Real = Status (*)(Display *, void *, int, Bool);
    static Real real = reinterpret_cast<Real>(dlsym(RTLD_NEXT, "_XReply"));
    round_trips.fetch_add(1, std::memory_order_relaxed);
    return real(display, reply, extra, discard);
}

namespace {

struct Sample {
    double ms = 0, cpu_ms = 0, trips = 0, own_us = 0;
};

double cpu_seconds()
{
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// Measures `seconds` of frames counted by `frames()` after a warm-up, for
// `pipes` display threads.
template <typename Frames> Sample measure(Frames frames, int pipes, double seconds)
{
    std::this_thread::sleep_for(std::chrono::milliseconds(500)); // windows up, caches warm
    long f0 = frames();
    long r0 = round_trips.load();
    long long g0 = gl_ns.load();
    double c0 = cpu_seconds();
    auto t0 = Clock::now();
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    long f1 = frames();
    long r1 = round_trips.load();
    long long g1 = gl_ns.load();
    double c1 = cpu_seconds();
    double elapsed = std::chrono::duration<double>(Clock::now() - t0).count();
    double n = static_cast<double>(std::max(1L, f1 - f0));
    double gl_us = static_cast<double>(g1 - g0) / 1000.0 / n / pipes;
    return {1000.0 * elapsed / n, 1000.0 * (c1 - c0) / n, static_cast<double>(r1 - r0) / n,
            1e6 * elapsed / n - gl_us};
}

void print(const Sample &s)
{
    std::printf("%f %f %f %f\n", s.ms, s.cpu_ms, s.trips, s.own_us);
    std::fflush(stdout);
}

void clear_window()
{
    GlTimer timer;
    glClearColor(0.2f, 0.3f, 0.4f, 1);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
}

struct Bare {
    pthread_barrier_t frame;
    std::atomic<bool> stop{false};
    std::atomic<long> frames{0};
    std::atomic<bool> leave{false};
};

void bare_thread(Bare *b, int index)
{
    Display *d = XOpenDisplay(nullptr);
    int attributes[] = {GLX_DOUBLEBUFFER,
                        GLX_RGBA,
                        GLX_RED_SIZE,
                        1,
                        GLX_GREEN_SIZE,
                        1,
                        GLX_BLUE_SIZE,
                        1,
                        GLX_ALPHA_SIZE,
                        1,
                        GLX_DEPTH_SIZE,
                        1,
                        None};
    XVisualInfo *vi = glXChooseVisual(d, DefaultScreen(d), attributes);
    XSetWindowAttributes wa{};
    wa.colormap = XCreateColormap(d, DefaultRootWindow(d), vi->visual, AllocNone);
    Window w = XCreateWindow(d, DefaultRootWindow(d), index * (kWidth + 10), 0, kWidth, kHeight, 0,
                             vi->depth, InputOutput, vi->visual, CWColormap, &wa);
    XMapWindow(d, w);
    XSync(d, False);
    GLXContext c = glXCreateContext(d, vi, nullptr, True);
    glXMakeCurrent(d, w, c);
    while (!b->leave) {
        clear_window();
        pthread_barrier_wait(&b->frame); // before the swap
        glXSwapBuffers(d, w);
        glXWaitGL();
        if (index == 0) {
            b->frames++;
            if (b->stop)
                b->leave = true; // seen by all after the next barrier
        }
        pthread_barrier_wait(&b->frame); // after the frame's end
    }
    glXMakeCurrent(d, None, nullptr);
    glXDestroyContext(d, c);
    XDestroyWindow(d, w);
    XFree(vi);
    XCloseDisplay(d);
}

[[noreturn]] void bare_child(int pipes, double seconds)
{
    Bare b;
    pthread_barrier_init(&b.frame, nullptr, static_cast<unsigned>(pipes));
    std::vector<std::thread> threads;
    for (int i = 0; i < pipes; i++)
        threads.emplace_back(bare_thread, &b, i);
    Sample s = measure([&] { return b.frames.load(); }, pipes, seconds);
    b.stop = true;
    for (auto &t : threads)
        t.join();
    print(s);
    _exit(0);
}

void clear_only(void *, void *, void *, void *, void *) { clear_window(); }

// The runtime with `pipes` window walls of the bare loop's sizes and places.
[[noreturn]] void runtime_child(int pipes, double seconds)
{
    static const char *walls[] = {"front", "left", "right", "floor"};
    std::vector<std::string> lines = {"units feet", "displaymode mono", "stereobuffer false"};
    std::string list = "walls";
    for (int i = 0; i < pipes; i++) {
        list += std::string(" ") + walls[i];
        lines.push_back(std::string("walleyes ") + walls[i] + " left");
        lines.push_back(std::string("walldisplay ") + walls[i] + " - window " +
                        std::to_string(kWidth) + "x" + std::to_string(kHeight) + "+" +
                        std::to_string(i * (kWidth + 10)) + "+0");
    }
    lines.push_back(list);
    std::vector<char *> ptrs;
    for (auto &l : lines)
        ptrs.push_back(&l[0]);
    ptrs.push_back(nullptr);
    int null = open("/dev/null", O_WRONLY);
    dup2(null, 2); // the runtime's progress messages
    ZOZOConfigure(nullptr, nullptr, ptrs.data());
    ZOZODisplay(clear_only, 0);
    ZOZOInit();
    Sample s = measure([] { return static_cast<long>(ZOZOGetFrameNumber()); }, pipes, seconds);
    print(s);
    ZOZOStopApplication(nullptr, 0);
    ZOZOExit();
    _exit(0);
}

Sample run_child(const char *self, const char *mode, int pipes, double seconds)
{
    std::string command = std::string(self) + " " + mode + " " + std::to_string(pipes) + " " +
                          std::to_string(seconds);
    Sample s{-1, -1, -1, -1};
    if (FILE *p = popen(command.c_str(), "r")) {
        if (std::fscanf(p, "%lf %lf %lf %lf", &s.ms, &s.cpu_ms, &s.trips, &s.own_us) != 4)
            s = {-1, -1, -1, -1};
        pclose(p);
    }
    return s;
}

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? 0.0 : v[v.size() / 2];
}

double load_average()
{
    double load = 0;
    if (FILE *f = std::fopen("/proc/loadavg", "r")) {
        if (std::fscanf(f, "%lf", &load) != 1)
            load = 0;
        std::fclose(f);
    }
    return load;
}

} // namespace

int main(int argc, char **argv)
{
    XInitThreads();
    if (argc == 4 && std::string(argv[1]) == "--runtime")
        runtime_child(std::atoi(argv[2]), std::atof(argv[3]));
    if (argc == 4 && std::string(argv[1]) == "--bare")
        bare_child(std::atoi(argv[2]), std::atof(argv[3]));
    double seconds = argc > 1 ? std::atof(argv[1]) : 2.0;
    int rounds = argc > 2 ? std::atoi(argv[2]) : 5;
    std::printf("%d rounds of %.1f s per side, medians; load average %.2f at start\n", rounds,
                seconds, load_average());
    std::printf("%-6s %8s %8s %6s %8s | %8s %8s %6s %8s | %10s %10s\n", "pipes", "bare ms",
                "bare cpu", "bare rt", "own us", "vure ms", "vure cpu", "vure rt", "own us",
                "wall ratio", "cpu ratio");
    for (int pipes : {1, 2, 4}) {
        std::vector<double> bms, bcpu, brt, bown, rms, rcpu, rrt, rown, ratios;
        for (int r = 0; r < rounds; r++) {
            Sample b = run_child(argv[0], "--bare", pipes, seconds);
            Sample v = run_child(argv[0], "--runtime", pipes, seconds);
            if (b.ms <= 0 || v.ms <= 0) {
                std::fprintf(stderr, "round %d with %d pipes failed; left out\n", r, pipes);
                continue;
            }
            bms.push_back(b.ms), bcpu.push_back(b.cpu_ms), brt.push_back(b.trips);
            bown.push_back(b.own_us);
            rms.push_back(v.ms), rcpu.push_back(v.cpu_ms), rrt.push_back(v.trips);
            rown.push_back(v.own_us);
            ratios.push_back(v.ms / b.ms);
        }
        double bc = median(bcpu), vc = median(rcpu);
        std::printf("%-6d %8.3f %8.3f %6.2f %8.1f | %8.3f %8.3f %6.2f %8.1f | %10.3f %10.3f\n",
                    pipes, median(bms), bc, median(brt), median(bown), median(rms), vc, median(rrt),
                    median(rown), median(ratios), vc / bc);
        std::fflush(stdout);
    }
    std::printf("load average %.2f at end\n", load_average());
    return 0;
}
