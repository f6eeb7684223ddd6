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
//   - the median frame, from one display thread's frame-to-frame intervals
//     (clear to clear): on a loaded machine a frame is either run through
//     in one piece or waits milliseconds for a core, and the mean mixes the
//     two; the median is the frame that ran,
//   - the median "own" microseconds of a frame: its interval less the time
//     the same thread spent in the GL work both sides do alike (the clear,
//     the swap and glXWaitGL, timed by standing in front of the two GLX
//     calls). It is the loop's own share, what the runtime adds to an
//     application's frame, apart from the rasterizer's swings.
// The ratios are medians of the ratios of the rounds taken side by side
// (bare, then runtime), which follow the load better than ratios of two
// medians: "wall" of the mean frames, "p50" of the median frames.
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
// Nanoseconds the calling thread spent in the clear, the swap and glXWaitGL.
thread_local long long gl_ns = 0;

// Frames of the one display thread that records them (the first to clear):
// interval since its previous clear and the part of it spent outside GL.
struct FrameTimes {
    std::atomic<bool> recording{false};
    std::atomic<bool> claimed{false};
    std::vector<double> interval_us, own_us; // written by the recorder only while recording
};
FrameTimes frame_times;

long long now_ns()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch())
        .count();
}

// Adds the time of its life to gl_ns.
struct GlTimer {
    long long start = now_ns();
    ~GlTimer() { gl_ns += now_ns() - start; }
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
    double ms = 0, cpu_ms = 0, trips = 0, p50_ms = 0, own_us = 0;
};

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? 0.0 : v[v.size() / 2];
}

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
    // Windows up, caches warm: a loaded machine can take seconds to start
    // the rasterizer, so wait for frames to flow (30 s at most).
    auto warm = Clock::now() + std::chrono::seconds(30);
    long first = frames();
    while (frames() < first + 50 && Clock::now() < warm)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    frame_times.interval_us.reserve(1 << 20);
    frame_times.own_us.reserve(1 << 20);
    long f0 = frames();
    long r0 = round_trips.load();
    double c0 = cpu_seconds();
    auto t0 = Clock::now();
    frame_times.recording = true;
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    frame_times.recording = false;
    long f1 = frames();
    long r1 = round_trips.load();
    double c1 = cpu_seconds();
    double elapsed = std::chrono::duration<double>(Clock::now() - t0).count();
    std::this_thread::sleep_for(std::chrono::milliseconds(100)); // the recorder's last frame
    double n = static_cast<double>(std::max(1L, f1 - f0));
    return {1000.0 * elapsed / n, 1000.0 * (c1 - c0) / n, static_cast<double>(r1 - r0) / n,
            median(frame_times.interval_us) / 1000.0, median(frame_times.own_us)};
}

void print(const Sample &s)
{
    std::printf("%f %f %f %f %f\n", s.ms, s.cpu_ms, s.trips, s.p50_ms, s.own_us);
    std::fflush(stdout);
}

// Both sides' drawing; the recording thread notes its frames here.
void clear_window()
{
    thread_local bool recorder = !frame_times.claimed.exchange(true);
    thread_local long long previous = 0, previous_gl = 0;
    long long now = now_ns();
    if (recorder) {
        // The interval holds one whole frame, the GL calls of it included.
        if (previous && frame_times.recording.load()) {
            frame_times.interval_us.push_back((now - previous) / 1000.0);
            frame_times.own_us.push_back((now - previous - (gl_ns - previous_gl)) / 1000.0);
        }
        previous = now;
        previous_gl = gl_ns;
    }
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
    Sample s{-1, -1, -1, -1, -1};
    if (FILE *p = popen(command.c_str(), "r")) {
        if (std::fscanf(p, "%lf %lf %lf %lf %lf", &s.ms, &s.cpu_ms, &s.trips, &s.p50_ms,
                        &s.own_us) != 5)
            s = {-1, -1, -1, -1, -1};
        pclose(p);
    }
    return s;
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
    std::printf("%-5s %7s %7s %5s %7s %6s | %7s %7s %5s %7s %6s | %6s %6s %6s\n", "pipes",
                "bare ms", "cpu", "rt", "p50 ms", "own us", "vure ms", "cpu", "rt", "p50 ms",
                "own us", "wall", "p50", "cpu");
    for (int pipes : {1, 2, 4}) {
        std::vector<double> b[5], v[5], ratio[3];
        for (int r = 0; r < rounds; r++) {
            Sample bs = run_child(argv[0], "--bare", pipes, seconds);
            Sample vs = run_child(argv[0], "--runtime", pipes, seconds);
            if (bs.ms <= 0 || vs.ms <= 0 || bs.p50_ms <= 0 || vs.p50_ms <= 0) {
                std::fprintf(stderr, "round %d with %d pipes failed; left out\n", r, pipes);
                continue;
            }
            const double bf[5] = {bs.ms, bs.cpu_ms, bs.trips, bs.p50_ms, bs.own_us};
            const double vf[5] = {vs.ms, vs.cpu_ms, vs.trips, vs.p50_ms, vs.own_us};
            for (int i = 0; i < 5; i++)
                b[i].push_back(bf[i]), v[i].push_back(vf[i]);
            ratio[0].push_back(vs.ms / bs.ms);
            ratio[1].push_back(vs.p50_ms / bs.p50_ms);
            ratio[2].push_back(vs.cpu_ms / bs.cpu_ms);
        }
        std::printf("%-5d %7.3f %7.3f %5.2f %7.3f %6.1f | %7.3f %7.3f %5.2f %7.3f %6.1f | %6.3f "
                    "%6.3f %6.3f\n",
                    pipes, median(b[0]), median(b[1]), median(b[2]), median(b[3]), median(b[4]),
                    median(v[0]), median(v[1]), median(v[2]), median(v[3]), median(v[4]),
                    median(ratio[0]), median(ratio[1]), median(ratio[2]));
        std::fflush(stdout);
    }
    std::printf("load average %.2f at end\n", load_average());
    return 0;
}
