// One runtime per process: each scenario configures the runtime from default
// lines given in ZOZO_TEST_DEFAULTS (';'-separated), runs it, and prints
// what it saw for display_loop_test to check.
#include <GL/gl.h>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <unistd.h>
#include <vector>

#include "core/runtime.h"
#include "zozo_ogl.h"

namespace {

std::vector<std::string> lines;
std::vector<char *> line_ptrs;

char **defaults()
{
    const char *env = getenv("ZOZO_TEST_DEFAULTS");
    if (!env)
        return nullptr;
    std::string all = env;
    for (size_t start = 0; start <= all.size();) {
        size_t end = all.find(';', start);
        if (end == std::string::npos)
            end = all.size();
        if (end > start)
            lines.push_back(all.substr(start, end - start));
        start = end + 1;
    }
    for (std::string &l : lines)
        line_ptrs.push_back(&l[0]);
    line_ptrs.push_back(nullptr);
    return line_ptrs.data();
}

// What the draw callbacks saw, per pipe. Written by display threads under
// the mutex; read by the application thread after the runtime stopped.
std::mutex seen_lock;
int draws[2];
int last_frame[2] = {-1, -1};
int frames_out_of_step = 0;
std::string viewports[42];
std::string window_geometry[2];

void draw(void *, void *, void *, void *, void *)
{
    int pipe = ZOZOPipeNumber();
    int x = 0, y = 0, w = 0, h = 0, wx = 0, wy = 0, ww = 0, wh = 0;
    ZOZOGetViewport(&x, &y, &w, &h);
    ZOZOGetWindowGeometry(&wx, &wy, &ww, &wh);
    glClearColor(0.2f, 0.3f, 0.4f, 1);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    std::lock_guard<std::mutex> guard(seen_lock);
    if (pipe < 0 || pipe > 1)
        return;
    draws[pipe]++;
    int frame = ZOZOGetFrameNumber();
    int other = last_frame[1 - pipe];
    // Both pipes draw the same frame: the other one is never two frames apart.
    if (other >= 0 && (frame - other > 1 || other - frame > 1))
        frames_out_of_step++;
    last_frame[pipe] = frame;
    int wall = ZOZOWallTLS[ZOZOUniqueIndex()];
    char text[96];
    std::snprintf(text, sizeof text, "%d,%d,%d,%d", x, y, w, h);
    viewports[wall] = text;
    std::snprintf(text, sizeof text, "%dx%d+%d+%d", ww, wh, wx, wy);
    window_geometry[pipe] = text;
}

void wait_frames(int n)
{
    int start = ZOZOGetFrameNumber();
    for (int i = 0; i < 2000 && ZOZOGetFrameNumber() < start + n; i++)
        usleep(5000);
}

int display_data()
{
    ZOZOConfigure(nullptr, nullptr, defaults());
    char *a = static_cast<char *>(ZOZOAllocDisplayData(16));
    char *b = static_cast<char *>(ZOZOAllocDisplayData(16));
    int id_a = ZOZOGetDisplayDataID(a), id_b = ZOZOGetDisplayDataID(b);
    int size = -1;
    char *read = static_cast<char *>(ZOZOGetDisplayData(a, &size));
    printf("ids=%d,%d unpassed_size=%d unpassed_zero=%d changed=%d\n", id_a, id_b, size, read[0] == 0,
           ZOZODisplayDataChanged(a));
    std::strcpy(a, "first");
    ZOZOPassDisplayData(a, 10);
    read = static_cast<char *>(ZOZOGetDisplayData(a, &size));
    printf("before_switch=%d\n", size);
    ZOZOUpdateDisplayData(ZOZOptr);
    read = static_cast<char *>(ZOZOGetDisplayData(a, &size));
    printf("after_switch=%s size=%d changed=%d\n", read, size, ZOZODisplayDataChanged(a));
    ZOZOUpdateDisplayData(ZOZOptr);
    read = static_cast<char *>(ZOZOGetDisplayData(a, &size));
    printf("quiet_frame=%s size=%d changed=%d\n", read, size, ZOZODisplayDataChanged(a));
    std::strcpy(a, "second");
    ZOZOPassDisplayData(a, 0);
    std::strcpy(a, "third");
    ZOZOPassDisplayData(a, 4);
    read = static_cast<char *>(ZOZOGetDisplayData(a, &size));
    printf("during_frame=%s\n", read);
    ZOZOUpdateDisplayData(ZOZOptr);
    read = static_cast<char *>(ZOZOGetDisplayData(a, &size));
    printf("newest=%.4s size=%d\n", read, size);
    ZOZOPassDisplayData(a, 1 << 20); // more than the object holds
    ZOZOUpdateDisplayData(ZOZOptr);
    ZOZOGetDisplayData(a, &size);
    printf("oversized_pass=%d\n", size);

    void *p7 = ZOZOAllocDisplayDataByID(7, 100);
    void *again = ZOZOAllocDisplayDataByID(7, 100);
    void *p5 = ZOZOAllocDisplayDataByID(5, 8);
    void *p261 = ZOZOAllocDisplayDataByID(261, 8);
    printf("dup_null=%d shared_bucket=%d,%d missing=%d,%d\n", p7 && !again,
           ZOZOGetDisplayDataID(p5) == 5 && ZOZODisplayDataIDExists(5),
           ZOZOGetDisplayDataID(p261) == 261 && ZOZODisplayDataIDExists(261), ZOZODisplayDataChangedByID(99),
           ZOZOGetDisplayDataByID(99, nullptr) == nullptr);
    fflush(stdout);
    _exit(0);
}

} // namespace

int main(int argc, char **argv)
{
    XInitThreads();
    std::string name = argc > 1 ? argv[1] : "";
    if (name == "displaydata")
        return display_data();

    ZOZOConfigure(nullptr, nullptr, defaults());
    ZOZODisplay(draw, 0);
    ZOZOInit();
    printf("READY pipes=%d\n", ZOZONumPipes());
    fflush(stdout);
    if (name == "frames") {
        wait_frames(20);
        std::lock_guard<std::mutex> guard(seen_lock);
        printf("draws=%d,%d out_of_step=%d\n", draws[0] > 10, draws[1] > 10, frames_out_of_step);
        printf("window0=%s window1=%s\n", window_geometry[0].c_str(), window_geometry[1].c_str());
        for (int wall = 0; wall < 42; wall++)
            if (!viewports[wall].empty())
                printf("viewport %s=%s\n", ZOZOWallName(static_cast<ZOZO_WALL_ID>(wall)), viewports[wall].c_str());
    } else if (name == "escape") {
        while (!ZOZOgetbutton(ZOZO_ESCKEY))
            usleep(1000);
        printf("escape seen at frame %d\n", ZOZOGetFrameNumber() > 0);
    } else if (name == "nodisplay") {
        wait_frames(5);
        printf("frames advance=%d\n", ZOZOGetFrameNumber() >= 5);
    }
    fflush(stdout);
    ZOZOStopApplication(nullptr, 0);
    ZOZOExit();
    return 0;
}
