// One runtime per process: each scenario configures the runtime from default
// lines given in ZOZO_TEST_DEFAULTS (';'-separated), runs it, and prints
// what it saw for display_loop_test to check.
#include <GL/gl.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <algorithm>
#include <arpa/inet.h>
#include <atomic>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <functional>
#include <initializer_list>
#include <mutex>
#include <netinet/in.h>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "core/runtime.h"
#include "test_defaults.h"
#include "tracking/simdata.h"
#include "tracking/simulator.h"
#include "zozo_ogl.h"

// Connection closes watched for the "close-together" scenario: the
// runtime's calls of XCloseDisplay land here first (the program's own
// definition comes before libX11's), each one lingers so that two closes
// made at the same moment overlap for certain, and the most closes seen in
// flight at once is kept.
std::atomic<bool> watch_closes{false};
std::atomic<int> closes_in_flight{0}, most_closes_in_flight{0}, closes_seen{0};

extern "C" int XCloseDisplay(Display *display)
{
    using Close = int (*)(Display *);
    static Close real = reinterpret_cast<Close>(dlsym(RTLD_NEXT, "XCloseDisplay"));
    if (!watch_closes)
        return real(display);
    int now = ++closes_in_flight;
    for (int most = most_closes_in_flight; now > most;)
        if (most_closes_in_flight.compare_exchange_weak(most, now))
            break;
    usleep(100000);
    int result = real(display);
    closes_in_flight--;
    closes_seen++;
    return result;
}

namespace {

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

// A unit grid on the default front wall (x -5..5, y 0..10 feet at z -5):
// the wall dark grey, a white line every foot, and a red square 3 feet in
// front of the wall, parallel to it, centred on (1, 6, -2).
void draw_grid_scene(void *, void *, void *, void *, void *)
{
    glClearColor(0.0f, 0.0f, 0.0f, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    glPushAttrib(GL_ENABLE_BIT);
    glDisable(GL_DEPTH_TEST); // everything lies in or before the wall: painter's order
    glDisable(GL_LIGHTING);
    const float z = -5.0f;
    glColor3f(0.25f, 0.25f, 0.25f);
    glBegin(GL_QUADS);
    glVertex3f(-5, 0, z), glVertex3f(5, 0, z), glVertex3f(5, 10, z), glVertex3f(-5, 10, z);
    glEnd();
    glColor3f(1, 1, 1);
    glBegin(GL_LINES);
    for (int i = -4; i <= 4; i++)
        glVertex3f(static_cast<float>(i), 0, z), glVertex3f(static_cast<float>(i), 10, z);
    for (int j = 1; j <= 9; j++)
        glVertex3f(-5, static_cast<float>(j), z), glVertex3f(5, static_cast<float>(j), z);
    glEnd();
    glColor3f(1, 0, 0);
    glBegin(GL_QUADS);
    glVertex3f(0.75f, 5.75f, -2), glVertex3f(1.25f, 5.75f, -2), glVertex3f(1.25f, 6.25f, -2),
        glVertex3f(0.75f, 6.25f, -2);
    glEnd();
    glPopAttrib();
}

// Reads the screen under the rectangle (X's top-left origin) from a
// connection of its own, as a screenshot tool would, and writes it as PPM.
bool write_screenshot(const char *path, int x, int y, int width, int height)
{
    Display *display = XOpenDisplay(nullptr);
    if (!display)
        return false;
    XImage *image =
        XGetImage(display, DefaultRootWindow(display), x, y, static_cast<unsigned>(width),
                  static_cast<unsigned>(height), AllPlanes, ZPixmap);
    bool ok = false;
    if (image) {
        if (FILE *out = std::fopen(path, "wb")) {
            std::fprintf(out, "P6\n%d %d\n255\n", width, height);
            for (int row = 0; row < height; row++)
                for (int col = 0; col < width; col++) {
                    unsigned long pixel = XGetPixel(image, col, row);
                    unsigned char rgb[3] = {
                        static_cast<unsigned char>((pixel & image->red_mask) >> 16),
                        static_cast<unsigned char>((pixel & image->green_mask) >> 8),
                        static_cast<unsigned char>(pixel & image->blue_mask)};
                    std::fwrite(rgb, 1, 3, out);
                }
            ok = std::fclose(out) == 0;
        }
        XDestroyImage(image);
    }
    XCloseDisplay(display);
    return ok;
}

// The frame-rate ring fed with chosen frame times, as the frame-end update
// would feed it.
int frame_rate()
{
    ZOZOConfigure(nullptr, nullptr, zozotest::testDefaultLines());
    auto rate_after = [](float time) {
        *ZOZOTime = time;
        ZOZOComputeFrameRate();
        return *ZOZOFramesPerSecond;
    };
    // Frames 1..15 every 0.1 s: still filling, measured against a start of 0.
    for (int k = 1; k <= 15; k++)
        printf("filling %d %.4f\n", k, rate_after(0.1f * static_cast<float>(k)));
    printf("full %.4f\n", rate_after(1.6f));    // 15 frames over 1.6 - 0.1 s
    printf("equal %.4f\n", rate_after(0.2f));   // same stamp as 15 frames before
    printf("earlier %.4f\n", rate_after(0.1f)); // behind the stamp 15 frames before
    fflush(stdout);
    _exit(0);
}

void wait_frames(int n)
{
    int start = ZOZOGetFrameNumber();
    for (int i = 0; i < 2000 && ZOZOGetFrameNumber() < start + n; i++)
        usleep(5000);
}

int display_data()
{
    ZOZOConfigure(nullptr, nullptr, zozotest::testDefaultLines());
    char *a = static_cast<char *>(ZOZOAllocDisplayData(16));
    char *b = static_cast<char *>(ZOZOAllocDisplayData(16));
    int id_a = ZOZOGetDisplayDataID(a), id_b = ZOZOGetDisplayDataID(b);
    int size = -1;
    char *read = static_cast<char *>(ZOZOGetDisplayData(a, &size));
    printf("ids=%d,%d unpassed_size=%d unpassed_zero=%d changed=%d\n", id_a, id_b, size,
           read[0] == 0, ZOZODisplayDataChanged(a));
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
    // Records and buffers come from a 4-byte-aligned arena; what the
    // application gets must still hold doubles and pointers.
    bool aligned = true;
    for (void *buffer : {static_cast<void *>(a), static_cast<void *>(b), p7, p5, p261})
        aligned = aligned && reinterpret_cast<uintptr_t>(buffer) % alignof(std::max_align_t) == 0;
    printf("buffers_aligned=%d\n", aligned);
    printf("dup_null=%d shared_bucket=%d,%d missing=%d,%d\n", p7 && !again,
           ZOZOGetDisplayDataID(p5) == 5 && ZOZODisplayDataIDExists(5),
           ZOZOGetDisplayDataID(p261) == 261 && ZOZODisplayDataIDExists(261),
           ZOZODisplayDataChangedByID(99), ZOZOGetDisplayDataByID(99, nullptr) == nullptr);
    // The frame switch reaches every object wherever its id falls in the
    // table: the second of a shared bucket, and buckets far apart.
    void *p200 = ZOZOAllocDisplayDataByID(200, 8);
    ZOZOPassDisplayData(p261, 0);
    ZOZOPassDisplayData(p200, 0);
    ZOZOPassDisplayData(b, 0);
    ZOZOUpdateDisplayData(ZOZOptr);
    printf("switched=%d,%d,%d unpassed=%d\n", ZOZODisplayDataChanged(p261),
           ZOZODisplayDataChanged(p200), ZOZODisplayDataChanged(b), ZOZODisplayDataChanged(p5));
    fflush(stdout);
    _exit(0);
}

// Per pipe: the frame numbers its draw callback saw, in order, and what the
// registered callbacks did. Each pipe's entries are written by its own
// display thread; the application thread reads them after ZOZOHalt.
std::vector<int> frames_drawn[2];
std::atomic<int> inits_run[2];
std::atomic<int> stop_fn_run[2];
std::atomic<unsigned long> window_of_pipe[2];
std::atomic<int> viewport_w{0}, viewport_h{0};
std::atomic<int> queued_events{-1};

int pipe_slot()
{
    int pipe = ZOZOPipeNumber();
    return pipe == 0 || pipe == 1 ? pipe : -1;
}

void record_frame(void *, void *, void *, void *, void *)
{
    int pipe = pipe_slot();
    if (pipe < 0)
        return;
    frames_drawn[pipe].push_back(ZOZOGetFrameNumber());
    window_of_pipe[pipe] = ZOZOXWindow();
    int x = 0, y = 0, w = 0, h = 0;
    ZOZOGetViewport(&x, &y, &w, &h);
    if (pipe == 0) {
        viewport_w = w, viewport_h = h;
        // What this thread's connection holds unread after the frame's intake.
        queued_events = XEventsQueued(ZOZOXDisplay(), QueuedAfterReading);
    }
}

void count_init(void *, void *, void *, void *, void *)
{
    int pipe = pipe_slot();
    if (pipe >= 0)
        inits_run[pipe]++;
}

void count_stop_fn(void *, void *, void *, void *, void *)
{
    int pipe = pipe_slot();
    if (pipe >= 0)
        stop_fn_run[pipe]++;
}

// Frames as slow as a heavily carved block's.
void slow_frame(void *, void *, void *, void *, void *) { usleep(150000); }

// A frame callback that meets the other display threads, as voxmold's shell does.
void meet_in_frame(void *, void *, void *, void *, void *) { ZOZODisplayBarrier(); }

// Calls every registration and the shutdown from inside a display thread,
// once: each refuses with its message and the run goes on.
std::atomic<bool> misused{false};
void misuse_from_display(void *, void *, void *, void *, void *)
{
    if (!ZOZOMasterDisplay() || misused.exchange(true))
        return;
    ZOZOInitApplication(count_init, 0);
    ZOZOFrameFunction(count_init, 0);
    ZOZODisplay(count_init, 0);
    ZOZOStopApplication(nullptr, 0);
    ZOZOAddCallback(ZOZO_PERFRAME_CALLBACK, count_init, nullptr);
    ZOZOHalt();
    ZOZOExit();
}

bool wait_until(const std::function<bool()> &done)
{
    for (int i = 0; i < 6000 && !done(); i++)
        usleep(5000);
    return done();
}

// Both pipes drew exactly the same frames, one after the other.
bool same_consecutive_frames(std::string *why)
{
    const std::vector<int> &a = frames_drawn[0], &b = frames_drawn[1];
    if (a != b) {
        *why = "pipe 0 drew " + std::to_string(a.size()) + " frames (last " +
               (a.empty() ? "-" : std::to_string(a.back())) + "), pipe 1 drew " +
               std::to_string(b.size()) + " (last " + (b.empty() ? "-" : std::to_string(b.back())) +
               ")";
        return false;
    }
    for (size_t i = 1; i < a.size(); i++)
        if (a[i] != a[i - 1] + 1) {
            *why = "frame " + std::to_string(a[i - 1]) + " followed by " + std::to_string(a[i]);
            return false;
        }
    if (a.empty())
        *why = "no frame drawn";
    return !a.empty();
}

// Moves the pointer over the window of pipe 0 from a connection of its own.
void move_pointer_over_window(int moves)
{
    Display *user = XOpenDisplay(nullptr);
    if (!user)
        return;
    Window window = window_of_pipe[0], child;
    int x = 0, y = 0;
    XTranslateCoordinates(user, window, DefaultRootWindow(user), 0, 0, &x, &y, &child);
    for (int i = 0; i < moves; i++)
        XTestFakeMotionEvent(user, -1, x + 10 + i % 100, y + 10 + (i / 100) % 100, CurrentTime);
    XSync(user, False);
    XCloseDisplay(user);
}

void resize_window_of_pipe0(int width, int height)
{
    Display *user = XOpenDisplay(nullptr);
    if (!user)
        return;
    XResizeWindow(user, window_of_pipe[0], static_cast<unsigned>(width),
                  static_cast<unsigned>(height));
    XSync(user, False);
    XCloseDisplay(user);
}

// Holds a key down over the window of a pipe for a while, from a connection
// of its own.
void hold_key_over(Display *user, int pipe, KeySym keysym, int millis)
{
    Window child;
    int x = 0, y = 0;
    XTranslateCoordinates(user, window_of_pipe[pipe], DefaultRootWindow(user), 0, 0, &x, &y,
                          &child);
    XTestFakeMotionEvent(user, -1, x + 30, y + 30, CurrentTime);
    XTestFakeKeyEvent(user, XKeysymToKeycode(user, keysym), True, CurrentTime);
    XSync(user, False);
    usleep(static_cast<useconds_t>(millis) * 1000);
    XTestFakeKeyEvent(user, XKeysymToKeycode(user, keysym), False, CurrentTime);
    XSync(user, False);
}

void send_command(int port, const char *text)
{
    int fd = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    to.sin_port = htons(static_cast<uint16_t>(port));
    sendto(fd, text, std::strlen(text), 0, reinterpret_cast<sockaddr *>(&to), sizeof to);
    close(fd);
}

// UDP sockets of this process's network namespace bound to the port.
int sockets_bound_to(int port)
{
    FILE *table = std::fopen("/proc/net/udp", "r");
    if (!table)
        return -1;
    char line[512];
    int count = 0;
    while (std::fgets(line, sizeof line, table)) {
        unsigned local_port = 0;
        if (std::sscanf(line, " %*d: %*8x:%4x", &local_port) == 1 &&
            static_cast<int>(local_port) == port)
            count++;
    }
    std::fclose(table);
    return count;
}

// The upper 3x3 of the matrix is a rotation and nothing else is set.
bool rigid(const float m[16])
{
    for (int i = 0; i < 3; i++)
        for (int j = 0; j < 3; j++) {
            float dot = 0;
            for (int k = 0; k < 3; k++)
                dot += m[4 * i + k] * m[4 * j + k];
            if (std::fabs(dot - (i == j ? 1.0f : 0.0f)) > 1e-3f)
                return false;
        }
    return m[3] == 0 && m[7] == 0 && m[11] == 0 && m[12] == 0 && m[13] == 0 && m[14] == 0 &&
           m[15] == 1;
}

// Two simulator pipes and a tracker thread: the view keys held in both
// windows, D and C pressed, "device" and "matrix" commands sent, all at once.
int simulator_two_pipes(int port)
{
    wait_until([] { return window_of_pipe[0] != 0 && window_of_pipe[1] != 0; });
    wait_frames(2);
    Display *user = XOpenDisplay(nullptr);
    if (!user) {
        printf("cannot open the X display for the keys\n");
        return 2;
    }
    hold_key_over(user, 0, XK_F2, 200); // the second wand is the one the mouse moves
    std::atomic<bool> stop{false};
    std::thread commands([port, &stop] {
        const char *lines[] = {"device desk", "matrix m 0 0 -1 0  0 1 0 0  1 0 0 0  0 0 0 1",
                               "device zozo", "mode 2"};
        for (int i = 0; !stop; i++) {
            send_command(port, lines[i % 4]);
            usleep(3000);
        }
    });
    for (int round = 0; round < 3; round++) {
        hold_key_over(user, 0, XK_KP_8, 300);
        hold_key_over(user, 1, XK_KP_4, 300);
        hold_key_over(user, round % 2, XK_d, 150);
        hold_key_over(user, 1 - round % 2, XK_c, 150);
    }
    stop = true;
    commands.join();
    XCloseDisplay(user);
    wait_frames(5);
    int sockets = sockets_bound_to(port);
    float rotation[16];
    ZOZOSimOutsideRotation(ZOZOptr->sim, rotation);
    ZOZOHalt();
    // The tracker thread has been joined: its simulator state is quiet.
    printf("sockets=%d wand=%d rigid=%d\n", sockets, ZOZOSim.currentWand, rigid(rotation));
    fflush(stdout);
    return 0;
}

// Scenarios that register their own callbacks (see main).
int run_own_callbacks(const std::string &name)
{
    ZOZOConfigure(nullptr, nullptr, zozotest::testDefaultLines());
    if (name == "windowless-barrier")
        ZOZOFrameFunction(meet_in_frame, 0);
    else if (name == "click")
        ZOZOFrameFunction(slow_frame, 0);
    else if (name == "display-misuse")
        ZOZOFrameFunction(misuse_from_display, 0);
    ZOZODisplay(record_frame, 0);
    ZOZOInit();
    printf("READY pipes=%d\n", ZOZONumPipes());
    fflush(stdout);
    if (name == "sim-two-pipes") {
        const char *port = getenv("ZOZO_TEST_SIM_PORT");
        _exit(simulator_two_pipes(port ? atoi(port) : 0));
    }
    if (name == "windowless-barrier") {
        wait_frames(5);
        printf("frames advance=%d\n", ZOZOGetFrameNumber() >= 5);
    } else if (name == "lockstep") {
        wait_frames(30);
        ZOZOHalt();
        std::string why;
        bool same = same_consecutive_frames(&why);
        printf("lockstep=%d %s\n", same, why.c_str());
        fflush(stdout);
        _exit(0);
    } else if (name == "close-together") {
        // Every display thread closes its connection when the run ends; the
        // closes must not overlap.
        wait_frames(3);
        watch_closes = true;
        ZOZOHalt();
        printf("closes=%d most_at_once=%d\n", closes_seen.load(), most_closes_in_flight.load());
        fflush(stdout);
        _exit(0);
    } else if (name == "init-once") {
        // Each registration runs the initialisation callback exactly once in
        // every pipe, in the frame after it was handed over.
        ZOZOInitApplication(count_init, 0);
        wait_frames(5);
        printf("inits after one registration=%d,%d\n", inits_run[0].load(), inits_run[1].load());
        ZOZOInitApplication(count_init, 0);
        wait_frames(5);
        printf("inits after two registrations=%d,%d\n", inits_run[0].load(), inits_run[1].load());
        // Stopping with a function returns once a whole frame has run it in
        // every pipe, and draws nothing from then on.
        ZOZOStopApplication(count_stop_fn, 0);
        int at_return[2] = {stop_fn_run[0].load(), stop_fn_run[1].load()};
        size_t drawn[2] = {frames_drawn[0].size(), frames_drawn[1].size()};
        wait_frames(5);
        printf("stop fn at return=%d,%d later=%d,%d drawn_after_stop=%d\n", at_return[0],
               at_return[1], stop_fn_run[0].load(), stop_fn_run[1].load(),
               frames_drawn[0].size() != drawn[0] || frames_drawn[1].size() != drawn[1]);
        fflush(stdout);
        ZOZOExit();
    } else if (name == "display-misuse") {
        wait_until([] { return misused.load(); });
        wait_frames(5);
        printf("still running=%d\n", ZOZOGetFrameNumber() >= 5);
    } else if (name == "resize") {
        wait_until([] { return window_of_pipe[0] != 0; });
        wait_frames(2);
        resize_window_of_pipe0(200, 120);
        bool moved = wait_until([] { return viewport_w == 200 && viewport_h == 120; });
        printf("viewport after resize=%dx%d moved=%d\n", viewport_w.load(), viewport_h.load(),
               moved);
    } else if (name == "click") {
        // A click far shorter than a frame: pressed and released before the
        // next frame's snapshot.
        wait_until([] { return window_of_pipe[0] != 0; });
        wait_frames(2);
        Display *user = XOpenDisplay(nullptr);
        Window child;
        int x = 0, y = 0;
        XTranslateCoordinates(user, window_of_pipe[0], DefaultRootWindow(user), 0, 0, &x, &y,
                              &child);
        XTestFakeMotionEvent(user, -1, x + 20, y + 20, CurrentTime);
        XTestFakeButtonEvent(user, 1, True, CurrentTime);
        XTestFakeButtonEvent(user, 1, False, CurrentTime);
        XSync(user, False);
        XCloseDisplay(user);
        bool seen_down = false;
        std::string changes;
        int start = ZOZOGetFrameNumber();
        while (ZOZOGetFrameNumber() < start + 8) {
            seen_down = seen_down || ZOZOgetbutton(ZOZO_LEFTMOUSE);
            if (int change = ZOZOButtonChange(1))
                changes += change > 0 ? "+1" : "-1";
            usleep(1000);
        }
        printf("click seen=%d button changes=%s\n", seen_down, changes.c_str());
    } else if (name == "event-queue") {
        wait_until([] { return window_of_pipe[0] != 0; });
        move_pointer_over_window(2000);
        wait_frames(10);
        int queued = queued_events;
        printf("queued after moves=%d bounded=%d\n", queued, queued >= 0 && queued < 100);
    }
    fflush(stdout);
    ZOZOStopApplication(nullptr, 0);
    ZOZOExit();
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    XInitThreads();
    std::string name = argc > 1 ? argv[1] : "";
    if (name == "displaydata")
        return display_data();
    if (name == "framerate")
        return frame_rate();
    for (const char *own : {"windowless-barrier", "lockstep", "close-together", "init-once",
                            "display-misuse", "resize", "event-queue", "click", "sim-two-pipes"})
        if (name == own)
            return run_own_callbacks(name);

    ZOZOConfigure(nullptr, nullptr, zozotest::testDefaultLines());
    ZOZODisplay(name == "shot" ? draw_grid_scene : draw, 0);
    ZOZOInit();
    if (name == "shot" && getenv("ZOZO_TEST_SIM_MODE")) {
        ZOZOSimSetOption(ZOZO_SIM_VIEWMODE, atoi(getenv("ZOZO_TEST_SIM_MODE")));
        ZOZOSimSetOption(ZOZO_SIM_DRAWTIMING, 0);
        ZOZOSimSetOption(ZOZO_SIM_DRAWSTATS, 0);
    }
    printf("READY pipes=%d\n", ZOZONumPipes());
    fflush(stdout);
    if (name == "frames") {
        wait_frames(20);
        std::lock_guard<std::mutex> guard(seen_lock);
        printf("draws=%d,%d out_of_step=%d\n", draws[0] > 10, draws[1] > 10, frames_out_of_step);
        printf("window0=%s window1=%s\n", window_geometry[0].c_str(), window_geometry[1].c_str());
        for (int wall = 0; wall < 42; wall++)
            if (!viewports[wall].empty())
                printf("viewport %s=%s\n", ZOZOWallName(static_cast<ZOZO_WALL_ID>(wall)),
                       viewports[wall].c_str());
    } else if (name == "escape") {
        while (!ZOZOgetbutton(ZOZO_ESCKEY))
            usleep(1000);
        printf("escape seen at frame %d\n", ZOZOGetFrameNumber() > 0);
    } else if (name == "shot") {
        // ZOZO_TEST_SHOT: "path x y width height", the window's rectangle in
        // X's top-left coordinates.
        char path[512] = "";
        int x = 0, y = 0, w = 0, h = 0;
        const char *shot = getenv("ZOZO_TEST_SHOT");
        if (!shot || std::sscanf(shot, "%511s %d %d %d %d", path, &x, &y, &w, &h) != 5)
            return 2;
        wait_frames(10); // the scene is still: any frame from here on is the same
        float eye[3] = {0, 0, 0};
        ZOZOGetPosition(ZOZO_LEFT_EYE, eye);
        printf("eye %.4f %.4f %.4f\n", eye[0], eye[1], eye[2]);
        printf("shot %d\n", write_screenshot(path, x, y, w, h));
    } else if (name == "nodisplay") {
        wait_frames(5);
        printf("frames advance=%d\n", ZOZOGetFrameNumber() >= 5);
    }
    fflush(stdout);
    ZOZOStopApplication(nullptr, 0);
    ZOZOExit();
    return 0;
}
