// Time from a tracker sample to the end of the buffer swap that shows it,
// with 1 and 2 pipes, for a daemon tracker fed by tools/trackerd.
//
// The path measured is the one a real tracker takes: the daemon stamps each
// sample (gettimeofday) as it publishes it in its shared segment; the
// runtime reads the segment (in the tracker thread, or inline in the master
// display thread with serial tracking), copies the reading into the public
// sensors at the frame's end, the next frame draws with it and swaps. Each
// display thread notes the head sensor's stamp in its draw callback and, as
// soon as its swap has returned (glXWaitGL, which the frame loop calls right
// after glXSwapBuffers), the time since that stamp. A frame is shown when its
// last pipe has swapped, so the frame's latency is the largest of its pipes'.
// (The simulator tracker is left out: it reads the keyboard and mouse inline
// at the frame's end, so it has no sample older than the frame-end copy.)
//
// usage: display_latency_bench [seconds [daemon_rate_hz [draw_ms]]]
//   (default 20 s, 240 Hz, 0 ms: a draw callback that only clears; draw_ms
//   sleeps that long in the callback, standing in for a real scene's frame)
// Run under an X server, e.g. scripts/xvfb-test bench/display/display_latency_bench
#include "bench_support.h"
#include <GL/glx.h>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <dlfcn.h>
#include <fcntl.h>
#include <mutex>
#include <signal.h>
#include <string>
#include <sys/time.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "zozo_ogl.h"

namespace {

using zozobench::percentile;
using zozobench::trackerd_path;

constexpr int kWidth = 320, kHeight = 240;

double now_seconds()
{
    timeval tv{};
    gettimeofday(&tv, nullptr);
    return static_cast<double>(tv.tv_sec) + static_cast<double>(tv.tv_usec) / 1e6;
}

// Per display thread: the stamp its current frame was drawn with.
thread_local double drawn_stamp = 0;
thread_local int drawn_frame = -1;

struct Swap {
    int frame;
    double latency, draw_age; // seconds: stamp to swap end, stamp to draw
};
std::mutex swaps_lock;
std::vector<Swap> swaps; // every display thread's swaps, read after the run
thread_local double draw_time = 0;
unsigned draw_sleep_us = 0;

} // namespace

// The frame loop calls glXWaitGL right after glXSwapBuffers: when it
// returns, the frame drawn with drawn_stamp has been handed to the server.
extern "C" void glXWaitGL(void)
{
    using Real = void (*)(void);
    static Real real = reinterpret_cast<Real>(dlsym(RTLD_NEXT, "glXWaitGL"));
    real();
    if (drawn_frame < 0)
        return;
    double done = now_seconds();
    std::lock_guard<std::mutex> guard(swaps_lock);
    swaps.push_back({drawn_frame, done - drawn_stamp, draw_time - drawn_stamp});
    drawn_frame = -1;
}

namespace {

void draw(void *, void *, void *, void *, void *)
{
    glClearColor(0.2f, 0.3f, 0.4f, 1);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    drawn_stamp = ZOZOSensor1->timestamp.sec + ZOZOSensor1->timestamp.usec / 1e6;
    drawn_frame = ZOZOGetFrameNumber();
    draw_time = now_seconds();
    if (draw_sleep_us)
        usleep(draw_sleep_us);
}

[[noreturn]] void runtime_child(int pipes, bool serial, int key, double seconds)
{
    static const char *walls[] = {"front", "left"};
    std::vector<std::string> lines = {"units feet",
                                      "displaymode mono",
                                      "stereobuffer false",
                                      "trackertype daemon",
                                      "controllertype daemon",
                                      std::string("serialtracking ") + (serial ? "y" : "n"),
                                      "trackerdaemonkey " + std::to_string(key),
                                      "controllerdaemonkey " + std::to_string(key + 1)};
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
    dup2(null, 2);
    ZOZOConfigure(nullptr, nullptr, ptrs.data());
    ZOZODisplay(draw, 0);
    ZOZOInit();
    std::this_thread::sleep_for(std::chrono::milliseconds(1000));
    int f0 = ZOZOGetFrameNumber();
    double t0 = now_seconds();
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    int f1 = ZOZOGetFrameNumber() - 1; // the last frame's other pipes may still be swapping
    double frame_ms = 1000.0 * (now_seconds() - t0) / std::max(1, f1 - f0);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    std::vector<Swap> taken;
    {
        std::lock_guard<std::mutex> guard(swaps_lock);
        taken = swaps;
    }

    // Frames of the measured span, each at its latest pipe.
    std::vector<double> latency(static_cast<size_t>(std::max(0, f1 - f0)), -1),
        age(latency.size(), -1);
    int implausible = 0;
    for (const Swap &s : taken) {
        if (s.frame < f0 || s.frame >= f1)
            continue;
        if (s.latency < 0 || s.latency > 1.0) { // a stamp read while the daemon wrote it
            implausible++;
            continue;
        }
        size_t i = static_cast<size_t>(s.frame - f0);
        latency[i] = std::max(latency[i], 1000.0 * s.latency);
        age[i] = std::max(age[i], 1000.0 * s.draw_age);
    }
    std::vector<double> l, a, d;
    for (size_t i = 0; i < latency.size(); i++)
        if (latency[i] >= 0)
            l.push_back(latency[i]), a.push_back(age[i]), d.push_back(latency[i] - age[i]);
    std::printf("%-5d %-15s %7zu %7.3f %8.3f %8.3f %9.3f %8.3f %8.3f %8.3f %9.3f %4s %d\n", pipes,
                serial ? "inline (serial)" : "tracker thread", l.size(), frame_ms,
                percentile(a, 0.5), percentile(a, 0.99), percentile(d, 0.99), percentile(l, 0.5),
                percentile(l, 0.99), l.empty() ? 0.0 : *std::max_element(l.begin(), l.end()),
                frame_ms + 2.0, percentile(l, 0.99) <= frame_ms + 2.0 ? "yes" : "no", implausible);
    std::fflush(stdout);
    ZOZOStopApplication(nullptr, 0);
    ZOZOExit();
    _exit(0);
}

} // namespace

int main(int argc, char **argv)
{
    XInitThreads();
    if (argc == 7 && std::string(argv[1]) == "--runtime") {
        draw_sleep_us = static_cast<unsigned>(1000.0 * std::atof(argv[6]));
        runtime_child(std::atoi(argv[2]), std::atoi(argv[3]) != 0, std::atoi(argv[4]),
                      std::atof(argv[5]));
    }
    double seconds = argc > 1 ? std::atof(argv[1]) : 20.0;
    double rate = argc > 2 ? std::atof(argv[2]) : 240.0;
    std::string draw_ms = argc > 3 ? argv[3] : "0";
    int key = 30000 + static_cast<int>(getpid() % 10000) * 2; // private to this run

    pid_t daemon = fork();
    if (daemon == 0) {
        std::string k = std::to_string(key), c = std::to_string(key + 1), r = std::to_string(rate);
        int null = open("/dev/null", O_WRONLY);
        dup2(null, 2);
        std::string path = trackerd_path(argv[0]);
        execl(path.c_str(), path.c_str(), "-k", k.c_str(), "-c", c.c_str(), "-r", r.c_str(),
              nullptr);
        _exit(127);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    std::printf("daemon at %.0f Hz, %.0f s per run, draw callback %s ms; milliseconds; load "
                "average at start ",
                rate, seconds, draw_ms.c_str());
    std::fflush(stdout);
    if (system("cut -d' ' -f1-3 /proc/loadavg") != 0)
        std::printf("\n");
    // age: sample's age when drawn; draw>swap: drawing to swap end; latency:
    // sample to swap end; goal: one frame + 2 ms against the latency's p99.
    std::printf("%-5s %-15s %7s %7s %8s %8s %9s %8s %8s %8s %9s %4s %s\n", "pipes", "reading",
                "frames", "frame", "age p50", "age p99", "draw>swap", "lat p50", "lat p99",
                "lat max", "goal", "met", "torn");
    std::fflush(stdout);
    for (bool serial : {false, true})
        for (int pipes : {1, 2}) {
            std::string command = std::string(argv[0]) + " --runtime " + std::to_string(pipes) +
                                  " " + (serial ? "1" : "0") + " " + std::to_string(key) + " " +
                                  std::to_string(seconds) + " " + draw_ms;
            if (system(command.c_str()) != 0)
                std::printf("run with %d pipes failed\n", pipes);
        }
    kill(daemon, SIGTERM);
    waitpid(daemon, nullptr, 0);
    return 0;
}
