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
//     standing in front of libX11's _XReply).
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

} // namespace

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
    double ms = 0, cpu_ms = 0, trips = 0;
};

double cpu_seconds()
{
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// Measures `seconds` of frames counted by `frames()` after a warm-up.
template <typename Frames> Sample measure(Frames frames, double seconds)
{
    std::this_thread::sleep_for(std::chrono::milliseconds(500)); // windows up, caches warm
    long f0 = frames();
    long r0 = round_trips.load();
    double c0 = cpu_seconds();
    auto t0 = Clock::now();
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    long f1 = frames();
    long r1 = round_trips.load();
    double c1 = cpu_seconds();
    double elapsed = std::chrono::duration<double>(Clock::now() - t0).count();
    double n = static_cast<double>(std::max(1L, f1 - f0));
    return {1000.0 * elapsed / n, 1000.0 * (c1 - c0) / n, static_cast<double>(r1 - r0) / n};
}

void print(const Sample &s)
{
    std::printf("%f %f %f\n", s.ms, s.cpu_ms, s.trips);
    std::fflush(stdout);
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
        glClearColor(0.2f, 0.3f, 0.4f, 1);
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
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
    Sample s = measure([&] { return b.frames.load(); }, seconds);
    b.stop = true;
    for (auto &t : threads)
        t.join();
    print(s);
    _exit(0);
}

void clear_only(void *, void *, void *, void *, void *)
{
    glClearColor(0.2f, 0.3f, 0.4f, 1);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
}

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
    Sample s = measure([] { return static_cast<long>(ZOZOGetFrameNumber()); }, seconds);
    print(s);
    ZOZOStopApplication(nullptr, 0);
    ZOZOExit();
    _exit(0);
}

Sample run_child(const char *self, const char *mode, int pipes, double seconds)
{
    std::string command = std::string(self) + " " + mode + " " + std::to_string(pipes) + " " +
                          std::to_string(seconds);
    Sample s{-1, -1, -1};
    if (FILE *p = popen(command.c_str(), "r")) {
        if (std::fscanf(p, "%lf %lf %lf", &s.ms, &s.cpu_ms, &s.trips) != 3)
            s = {-1, -1, -1};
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
    std::printf("%-6s %9s %9s %7s | %9s %9s %7s | %10s %10s\n", "pipes", "bare ms", "bare cpu",
                "bare rt", "vure ms", "vure cpu", "vure rt", "wall ratio", "cpu ratio");
    for (int pipes : {1, 2, 4}) {
        std::vector<double> bms, bcpu, brt, rms, rcpu, rrt;
        for (int r = 0; r < rounds; r++) {
            Sample b = run_child(argv[0], "--bare", pipes, seconds);
            Sample v = run_child(argv[0], "--runtime", pipes, seconds);
            bms.push_back(b.ms), bcpu.push_back(b.cpu_ms), brt.push_back(b.trips);
            rms.push_back(v.ms), rcpu.push_back(v.cpu_ms), rrt.push_back(v.trips);
        }
        double bm = median(bms), bc = median(bcpu), vm = median(rms), vc = median(rcpu);
        std::printf("%-6d %9.3f %9.3f %7.2f | %9.3f %9.3f %7.2f | %10.3f %10.3f\n", pipes, bm, bc,
                    median(brt), vm, vc, median(rrt), vm / bm, vc / bc);
        std::fflush(stdout);
    }
    std::printf("load average %.2f at end\n", load_average());
    return 0;
}
