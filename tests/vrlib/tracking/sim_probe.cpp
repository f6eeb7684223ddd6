// sim_probe: a small application on the real runtime for the whole-program
// tracking tests. It configures the runtime from default lines given in
// ZOZO_TEST_DEFAULTS (';'-separated; with no configuration file the runtime
// runs its simulator), clears every channel to a fixed background colour, and
// answers requests on standard input, one per line:
//   p   print one line "pose <frame> mode <view mode> head <x y z elev azim
//       roll> wand <x y z elev azim roll> buttons <b0 b1 b2> valuators <v0 v1>"
//       from the published sensors and controller
// It stops (ZOZOExit) when Escape is down or standard input ends. Its frames
// take at least 15 ms, like a light application's, so that inline tracking
// (one reading per frame) moves at a pace a test can follow.
#include <GL/gl.h>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <poll.h>
#include <string>
#include <unistd.h>
#include <vector>

#include "core/runtime.h"
#include "test_defaults.h"
#include "tracking/simdata.h"
#include "tracking/tracker_data.h"
#include "zozo_ogl.h"

namespace {

// Background of every channel: dark blue, unlike anything the simulator draws.
constexpr float kBackground[3] = {0.0f, 0.0f, 0.4f};

void draw(void *, void *, void *, void *, void *)
{
    glClearColor(kBackground[0], kBackground[1], kBackground[2], 1.0f);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
}

void pace_frame(void *, void *, void *, void *, void *) { usleep(15000); }

void print_pose()
{
    float head[3] = {0, 0, 0}, head_ori[3] = {0, 0, 0}, wand[3] = {0, 0, 0},
          wand_ori[3] = {0, 0, 0};
    ZOZOGetPosition(ZOZO_HEAD, head);
    ZOZOGetOrientation(ZOZO_HEAD, head_ori);
    ZOZOGetPosition(ZOZO_WAND, wand);
    ZOZOGetOrientation(ZOZO_WAND, wand_ori);
    // The frame end rewrites the public controller under the tracker's lock;
    // the sensor queries copy under it too, and so does this.
    ZOZO_CONTROLLER_ST controller{};
    const ZOZO_CONTROLLER_ST *c = nullptr;
    if (ZOZOController && ZOZOptr->trackerData && ZOZOptr->trackerData->lock) {
        ZOZOipcSetLock(ZOZOptr, ZOZOptr->trackerData->lock);
        controller = *ZOZOController;
        ZOZOipcUnsetLock(ZOZOptr, ZOZOptr->trackerData->lock);
        c = &controller;
    }
    // The view mode is written by the display thread that reads the keys and
    // commands; one aligned word, read whole.
    int mode =
        ZOZOptr && ZOZOptr->sim ? __atomic_load_n(&ZOZOptr->sim->viewMode, __ATOMIC_RELAXED) : -1;
    printf("pose %d mode %d head %.4f %.4f %.4f %.4f %.4f %.4f wand %.4f %.4f %.4f %.4f %.4f %.4f "
           "buttons %d %d %d valuators %.4f %.4f\n",
           ZOZOGetFrameNumber(), mode, head[0], head[1], head[2], head_ori[0], head_ori[1],
           head_ori[2], wand[0], wand[1], wand[2], wand_ori[0], wand_ori[1], wand_ori[2],
           c ? c->button[0] : 0, c ? c->button[1] : 0, c ? c->button[2] : 0,
           c ? c->valuator[0] : 0.0f, c ? c->valuator[1] : 0.0f);
    fflush(stdout);
}

// Reads whatever requests are pending; false when standard input has ended.
bool serve_requests()
{
    pollfd p{STDIN_FILENO, POLLIN, 0};
    while (poll(&p, 1, 0) > 0) {
        char buffer[256];
        ssize_t n = read(STDIN_FILENO, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        for (ssize_t i = 0; i < n; i++)
            if (buffer[i] == 'p')
                print_pose();
    }
    return true;
}

} // namespace

int main()
{
    XInitThreads();
    ZOZOConfigure(nullptr, nullptr, zozotest::testDefaultLines());
    ZOZODisplay(draw, 0);
    ZOZOFrameFunction(pace_frame, 0);
    ZOZOInit();
    printf("ready\n");
    fflush(stdout);
    while (!ZOZOgetbutton(ZOZO_ESCKEY) && serve_requests())
        usleep(5000);
    printf("stopping\n");
    fflush(stdout);
    ZOZOStopApplication(nullptr, 0);
    ZOZOExit();
    return 0;
}
