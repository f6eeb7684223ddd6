// A cluster with windows on one machine, against the same program run as
// unsynchronised copies:
//
// 1. Frame time. N nodes (default 4) draw a simple scene (a grid and a quad,
//    one small window each) as a loopback cluster over TCP, UDP and the
//    simulated Scramnet block, and as N copies without distribution running
//    side by side. Each node counts its frames over the same span; the
//    cluster's frame time is the master's, the copies' is their mean (and
//    the slowest copy's).
// 2. Tracker latency on a slave. A master + 1 slave cluster over TCP, the
//    master reading a daemon tracker fed by tools/trackerd: every node notes,
//    per frame, the head sensor's stamp it drew with and when its swap
//    returned. A frame reaches the slave's screen in the same frame as the
//    master's when both drew frame k with the same stamp.
//
// usage: cluster_frame_bench [seconds [nodes [draw ms]]]
//   (default 10 s, 4 nodes, draw callbacks of 0 and 10 ms)
// Run under an X server: scripts/xvfb-test build/bench/distrib/cluster_frame_bench
#include "bench_support.h"
#include <GL/gl.h>
#include <GL/glx.h>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <fcntl.h>
#include <map>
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

constexpr int kWidth = 200, kHeight = 150;
constexpr double kWarmUpSeconds = 2.0;

double now_seconds()
{
    timeval tv{};
    gettimeofday(&tv, nullptr);
    return static_cast<double>(tv.tv_sec) + static_cast<double>(tv.tv_usec) / 1e6;
}

// The one display thread's: the frame it drew and the head stamp it drew with.
int drawn_frame = -1;
double drawn_stamp = 0;
bool note_swaps = false;
unsigned draw_sleep_us = 0;

struct Swap {
    int frame;
    double stamp, shown;
};
std::mutex swaps_lock;
std::vector<Swap> swaps;

} // namespace

// The frame loop calls glXWaitGL right after the swap: when it returns, the
// frame drawn with drawn_stamp has been handed to the X server.
extern "C" void glXWaitGL(void)
{
    using Real = void (*)(void);
    static Real real = reinterpret_cast<Real>(dlsym(RTLD_NEXT, "glXWaitGL"));
    real();
    if (!note_swaps || drawn_frame < 0)
        return;
    std::lock_guard<std::mutex> guard(swaps_lock);
    swaps.push_back({drawn_frame, drawn_stamp, now_seconds()});
    drawn_frame = -1;
}

namespace {

void draw(void *, void *, void *, void *, void *)
{
    glClearColor(0.1f, 0.1f, 0.1f, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    glPushAttrib(GL_ENABLE_BIT);
    glDisable(GL_LIGHTING);
    glPushMatrix();
    ZOZONavTransform();
    glColor3f(0.8f, 0.4f, 0.2f);
    glBegin(GL_QUADS);
    glVertex3f(-1.5f, 3.0f, -4.0f), glVertex3f(1.5f, 3.0f, -4.0f), glVertex3f(1.5f, 6.0f, -4.0f),
        glVertex3f(-1.5f, 6.0f, -4.0f);
    glEnd();
    glColor3f(1, 1, 1);
    glBegin(GL_LINES);
    for (int i = -4; i <= 4; i++)
        glVertex3f(static_cast<float>(i), 0, -5), glVertex3f(static_cast<float>(i), 10, -5);
    glEnd();
    glPopMatrix();
    glPopAttrib();
    if (ZOZOSensor1)
        drawn_stamp = ZOZOSensor1->timestamp.sec + ZOZOSensor1->timestamp.usec / 1e6;
    drawn_frame = ZOZOGetFrameNumber();
    if (draw_sleep_us)
        usleep(draw_sleep_us);
}

struct NodeArgs {
    std::string mode; // copies, tcp, udp, scramnet
    int nodes = 4, id = 0, base = 0, key = 0, trackerKey = 0;
    double seconds = 10;
    double drawMs = 0; // the draw callback sleeps this long: a heavier scene
};

// One node (or copy): runs, measures, prints its figures on stdout.
[[noreturn]] void run_node(const NodeArgs &a)
{
    std::vector<std::string> lines = {"units feet",
                                      "displaymode mono",
                                      "stereobuffer false",
                                      "walls front",
                                      "walleyes front left",
                                      "walldisplay front - window " + std::to_string(kWidth) + "x" +
                                          std::to_string(kHeight) + "+" +
                                          std::to_string(a.id * (kWidth + 10)) + "+0"};
    if (a.trackerKey) {
        lines.push_back("trackertype daemon");
        lines.push_back("controllertype daemon");
        lines.push_back("trackerdaemonkey " + std::to_string(a.trackerKey));
        lines.push_back("controllerdaemonkey " + std::to_string(a.trackerKey + 1));
    } else {
        lines.push_back("trackertype none");
        lines.push_back("controllertype none");
    }
    if (a.mode != "copies") {
        lines.push_back("distribution " + a.mode);
        lines.push_back("appdistribution " + a.mode);
        lines.push_back("distribnodes " + std::to_string(a.nodes));
        lines.push_back("distribid " + std::to_string(a.id));
        if (a.mode == "scramnet") {
            lines.push_back("simscramkey " + std::to_string(a.key));
        } else {
            lines.push_back("distrib" + a.mode + "master 127.0.0.1");
            lines.push_back("distrib" + a.mode + "port " + std::to_string(a.base));
        }
    }
    std::vector<char *> ptrs;
    for (auto &l : lines)
        ptrs.push_back(&l[0]);
    ptrs.push_back(nullptr);
    int null = open("/dev/null", O_WRONLY);
    dup2(null, 2);
    ZOZOConfigure(nullptr, nullptr, ptrs.data());
    ZOZODisplay(draw, 0);
    ZOZOInit();
    std::this_thread::sleep_for(std::chrono::duration<double>(kWarmUpSeconds));
    note_swaps = true;
    int f0 = ZOZOGetFrameNumber();
    double t0 = now_seconds();
    std::this_thread::sleep_for(std::chrono::duration<double>(a.seconds));
    int f1 = ZOZOGetFrameNumber();
    double frame_ms = 1000.0 * (now_seconds() - t0) / std::max(1, f1 - f0);
    note_swaps = false;
    std::printf("FRAME %d %.3f %d\n", a.id, frame_ms, f1 - f0);
    if (a.trackerKey) {
        std::lock_guard<std::mutex> guard(swaps_lock);
        for (const Swap &s : swaps)
            std::printf("SWAP %d %d %.6f %.6f\n", a.id, s.frame, s.stamp, s.shown);
    }
    std::fflush(stdout);
    // Every node stops its callbacks at the same point (a barrier of all nodes).
    ZOZOStopApplication(nullptr, 0);
    ZOZOExit();
    _exit(0);
}

struct Run {
    std::map<int, double> frameMs;
    std::map<int, std::map<int, std::pair<double, double>>> swaps; // node -> frame -> stamp, shown
    bool ok = true;
};

// Starts the nodes (slaves first), collects what they print (into files:
// a node must never wait for the reader while its peers wait for it).
Run run_nodes(const char *self, NodeArgs a, double deadline_s)
{
    char dir[] = "/tmp/cluster_frame_bench.XXXXXX";
    if (!mkdtemp(dir))
        std::exit(1);
    std::vector<std::pair<pid_t, std::string>> children;
    for (int id = a.nodes - 1; id >= 0; id--) {
        std::string out = std::string(dir) + "/node" + std::to_string(id);
        pid_t pid = fork();
        if (pid == 0) {
            int fd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            dup2(fd, 1);
            std::vector<std::string> args = {self,
                                             "--node",
                                             a.mode,
                                             std::to_string(a.nodes),
                                             std::to_string(id),
                                             std::to_string(a.base),
                                             std::to_string(a.key),
                                             std::to_string(a.trackerKey),
                                             std::to_string(a.seconds),
                                             std::to_string(a.drawMs)};
            std::vector<char *> argv;
            for (auto &s : args)
                argv.push_back(&s[0]);
            argv.push_back(nullptr);
            execv(self, argv.data());
            _exit(127);
        }
        children.push_back({pid, out});
    }
    Run run;
    // A watchdog: no run outlives its deadline.
    pid_t watchdog = fork();
    if (watchdog == 0) {
        std::this_thread::sleep_for(std::chrono::duration<double>(deadline_s));
        for (auto &c : children)
            kill(c.first, SIGKILL);
        _exit(0);
    }
    for (auto &c : children) {
        int status = 0;
        waitpid(c.first, &status, 0);
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
            run.ok = false;
    }
    kill(watchdog, SIGKILL);
    waitpid(watchdog, nullptr, 0);
    for (auto &c : children) {
        FILE *in = std::fopen(c.second.c_str(), "r");
        char line[256];
        while (in && std::fgets(line, sizeof line, in)) {
            int id = 0, frame = 0, frames = 0;
            double x = 0, y = 0;
            if (std::sscanf(line, "FRAME %d %lf %d", &id, &x, &frames) == 3)
                run.frameMs[id] = x;
            else if (std::sscanf(line, "SWAP %d %d %lf %lf", &id, &frame, &x, &y) == 4)
                run.swaps[id][frame] = {x, y};
        }
        if (in)
            std::fclose(in);
        unlink(c.second.c_str());
    }
    rmdir(dir);
    return run;
}

} // namespace

int main(int argc, char **argv)
{
    XInitThreads();
    if (argc >= 2 && std::string(argv[1]) == "--node") {
        if (argc != 10)
            return 2; // a node never starts nodes of its own
        NodeArgs a;
        a.mode = argv[2];
        a.nodes = std::atoi(argv[3]);
        a.id = std::atoi(argv[4]);
        a.base = std::atoi(argv[5]);
        a.key = std::atoi(argv[6]);
        a.trackerKey = std::atoi(argv[7]);
        a.seconds = std::atof(argv[8]);
        a.drawMs = std::atof(argv[9]);
        draw_sleep_us = static_cast<unsigned>(1000.0 * a.drawMs);
        run_node(a);
    }
    const double seconds = argc > 1 ? std::atof(argv[1]) : 10.0;
    const int nodes = argc > 2 ? std::atoi(argv[2]) : 4;
    // No draw time: the frame is the runtime's and the exchange's; 10 ms: a
    // scene that takes a 100 Hz frame to draw.
    std::vector<double> draw_times = {0, 10};
    if (argc > 3)
        draw_times = {std::atof(argv[3])};
    const double deadline = seconds + 60;
    const int base = 20000 + static_cast<int>(getpid() % 200) * 100;
    const int key = 0x5b000000 | (getpid() & 0xffff) << 8;
    double load[3] = {};
    getloadavg(load, 3);
    std::printf("%d nodes with a %dx%d window each, one X server, %.0f s per run; load %.2f "
                "%.2f %.2f\n",
                nodes, kWidth, kHeight, seconds, load[0], load[1], load[2]);
    std::printf("| draw ms | run | frame ms (cluster: master; copies: mean) | slowest copy ms | "
                "ratio to copies' mean |\n|---:|---|---:|---:|---:|\n");
    std::fflush(stdout);
    NodeArgs a;
    a.nodes = nodes;
    a.seconds = seconds;
    a.base = base;
    int serial = 0;
    for (double draw_ms : draw_times) {
        a.drawMs = draw_ms;
        a.mode = "copies";
        Run copies = run_nodes(argv[0], a, deadline);
        double mean = 0, slowest = 0;
        for (auto &f : copies.frameMs) {
            mean += f.second / static_cast<double>(copies.frameMs.size());
            slowest = std::max(slowest, f.second);
        }
        std::printf("| %.0f | %d unsynchronised copies | %.2f | %.2f | 1.00%s |\n", draw_ms, nodes,
                    mean, slowest, copies.ok ? "" : " (a copy failed)");
        std::fflush(stdout);
        for (const char *mode : {"tcp", "udp", "scramnet"}) {
            a.mode = mode;
            a.key = key | ++serial;
            Run cluster = run_nodes(argv[0], a, deadline);
            double ms = cluster.frameMs.count(0) ? cluster.frameMs[0] : 0;
            std::printf("| %.0f | %d-node %s cluster | %.2f | | %.2f%s |\n", draw_ms, nodes, mode,
                        ms, mean > 0 ? ms / mean : 0.0, cluster.ok ? "" : " (a node failed)");
            std::fflush(stdout);
        }
    }
    a.drawMs = 0;

    // Tracker latency on a slave.
    const int trackerKey = 31000 + static_cast<int>(getpid() % 1000) * 2;
    pid_t daemon = fork();
    if (daemon == 0) {
        std::string k = std::to_string(trackerKey), c = std::to_string(trackerKey + 1);
        int null = open("/dev/null", O_WRONLY);
        dup2(null, 2);
        std::string path = trackerd_path(argv[0]);
        execl(path.c_str(), path.c_str(), "-k", k.c_str(), "-c", c.c_str(), "-r", "240", nullptr);
        _exit(127);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    a.mode = "tcp";
    a.nodes = 2;
    a.trackerKey = trackerKey;
    Run latency = run_nodes(argv[0], a, deadline);
    kill(daemon, SIGTERM);
    waitpid(daemon, nullptr, 0);
    int same = 0, compared = 0;
    std::vector<double> master_ms, slave_ms;
    for (auto &f : latency.swaps[0]) {
        auto other = latency.swaps[1].find(f.first);
        if (other == latency.swaps[1].end())
            continue;
        compared++;
        same += other->second.first == f.second.first;
        master_ms.push_back(1000.0 * (f.second.second - f.second.first));
        slave_ms.push_back(1000.0 * (other->second.second - other->second.first));
    }
    std::printf("\ntracker sample (trackerd at 240 Hz) to swap, master + 1 slave over tcp%s\n",
                latency.ok ? "" : " (a node failed)");
    std::printf("| node | frames | drawn with the master's stamp of that frame | latency p50 ms | "
                "latency p99 ms |\n|---|---:|---:|---:|---:|\n");
    std::printf("| master | %zu | - | %.2f | %.2f |\n", master_ms.size(),
                percentile(master_ms, 0.5), percentile(master_ms, 0.99));
    std::printf("| slave | %d | %d (%.1f %%) | %.2f | %.2f |\n", compared, same,
                compared ? 100.0 * same / compared : 0.0, percentile(slave_ms, 0.5),
                percentile(slave_ms, 0.99));
    return 0;
}
