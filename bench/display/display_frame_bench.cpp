// Milliseconds per frame with 1, 2 and 4 pipes: the runtime (a draw callback
// that only clears) against bare threads that clear, swap and meet once per
// frame on the same window sizes. Each runtime run is its own child process
// because the runtime starts once per process.
#include <GL/glx.h>
#include <X11/Xlib.h>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <pthread.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "zozo_ogl.h"

namespace {

constexpr int kWidth = 320, kHeight = 240;
using Clock = std::chrono::steady_clock;

struct Bare {
    pthread_barrier_t frame;
    double seconds;
    std::atomic<bool> stop{false};
    std::atomic<long> frames{0};
};

void bare_thread(Bare *b, int index)
{
    Display *d = XOpenDisplay(nullptr);
    int attributes[] = {GLX_DOUBLEBUFFER, GLX_RGBA, GLX_RED_SIZE, 1, GLX_GREEN_SIZE, 1, GLX_BLUE_SIZE, 1,
                        GLX_DEPTH_SIZE, 1, None};
    XVisualInfo *vi = glXChooseVisual(d, DefaultScreen(d), attributes);
    XSetWindowAttributes wa{};
    wa.colormap = XCreateColormap(d, DefaultRootWindow(d), vi->visual, AllocNone);
    Window w = XCreateWindow(d, DefaultRootWindow(d), index * (kWidth + 10), 0, kWidth, kHeight, 0, vi->depth,
                             InputOutput, vi->visual, CWColormap, &wa);
    XMapWindow(d, w);
    XSync(d, False);
    GLXContext c = glXCreateContext(d, vi, nullptr, True);
    glXMakeCurrent(d, w, c);
    for (;;) {
        glClearColor(0.2f, 0.3f, 0.4f, 1);
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
        glXSwapBuffers(d, w);
        glXWaitGL();
        pthread_barrier_wait(&b->frame);
        if (index == 0) {
            b->frames++;
            if (b->stop)
                b->frames = -b->frames; // tells the others to leave after this frame
        }
        pthread_barrier_wait(&b->frame);
        if (b->frames < 0)
            break;
    }
    glXMakeCurrent(d, None, nullptr);
    glXDestroyContext(d, c);
    XDestroyWindow(d, w);
    XCloseDisplay(d);
}

double bare_ms_per_frame(int pipes, double seconds)
{
    Bare b;
    pthread_barrier_init(&b.frame, nullptr, static_cast<unsigned>(pipes));
    std::vector<std::thread> threads;
    for (int i = 0; i < pipes; i++)
        threads.emplace_back(bare_thread, &b, i);
    std::this_thread::sleep_for(std::chrono::milliseconds(500)); // windows up
    long start = b.frames;
    auto t0 = Clock::now();
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    long end = b.frames;
    double elapsed = std::chrono::duration<double>(Clock::now() - t0).count();
    b.stop = true;
    for (auto &t : threads)
        t.join();
    return 1000.0 * elapsed / static_cast<double>(end - start);
}

void clear_only(void *, void *, void *, void *, void *)
{
    glClearColor(0.2f, 0.3f, 0.4f, 1);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
}

// Child: runs the runtime with `pipes` window walls and prints ms per frame.
[[noreturn]] void runtime_child(int pipes, double seconds)
{
    static const char *walls[] = {"front", "left", "right", "floor"};
    std::vector<std::string> lines = {"units feet", "displaymode mono", "stereobuffer false"};
    std::string list = "walls";
    for (int i = 0; i < pipes; i++) {
        list += std::string(" ") + walls[i];
        lines.push_back(std::string("walleyes ") + walls[i] + " left");
        lines.push_back(std::string("walldisplay ") + walls[i] + " - window " + std::to_string(kWidth) + "x" +
                        std::to_string(kHeight) + "+" + std::to_string(i * (kWidth + 10)) + "+0");
    }
    lines.push_back(list);
    std::vector<char *> ptrs;
    for (auto &l : lines)
        ptrs.push_back(&l[0]);
    ptrs.push_back(nullptr);
    int null = open("/dev/null", 0);
    dup2(null, 2); // the runtime's progress messages
    ZOZOConfigure(nullptr, nullptr, ptrs.data());
    ZOZODisplay(clear_only, 0);
    ZOZOInit();
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    int start = ZOZOGetFrameNumber();
    auto t0 = Clock::now();
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    int end = ZOZOGetFrameNumber();
    double elapsed = std::chrono::duration<double>(Clock::now() - t0).count();
    std::printf("%f\n", 1000.0 * elapsed / (end - start));
    std::fflush(stdout);
    ZOZOStopApplication(nullptr, 0);
    ZOZOExit();
    _exit(0);
}

double runtime_ms_per_frame(const char *self, int pipes, double seconds)
{
    std::string command = std::string(self) + " --runtime " + std::to_string(pipes) + " " + std::to_string(seconds);
    FILE *p = popen(command.c_str(), "r");
    double ms = -1;
    if (p) {
        if (std::fscanf(p, "%lf", &ms) != 1)
            ms = -1;
        pclose(p);
    }
    return ms;
}

} // namespace

int main(int argc, char **argv)
{
    XInitThreads();
    if (argc == 4 && std::string(argv[1]) == "--runtime")
        runtime_child(std::atoi(argv[2]), std::atof(argv[3]));
    double seconds = argc > 1 ? std::atof(argv[1]) : 3.0;
    std::printf("%-6s %12s %12s %8s\n", "pipes", "bare ms", "runtime ms", "ratio");
    for (int pipes : {1, 2, 4}) {
        double bare = bare_ms_per_frame(pipes, seconds);
        double runtime = runtime_ms_per_frame(argv[0], pipes, seconds);
        std::printf("%-6d %12.3f %12.3f %8.3f\n", pipes, bare, runtime, runtime / bare);
    }
    return 0;
}
