// One run of sim_probe (a small application on the real runtime) driven from
// a test: its own home directory and working directory, requests on its
// standard input, its output collected as it comes, and X input injected
// through XTest (xdotool) into its simulator window.
#ifndef ZOZO_TESTS_TRACKING_PROBE_SESSION_H
#define ZOZO_TESTS_TRACKING_PROBE_SESSION_H

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <sys/types.h>
#include <thread>
#include <vector>

#include "child_process.h"

namespace trackingtest {

// Generous: the machine is shared and the display is software-rendered.
constexpr double kDeadlineSeconds = 90.0;

struct Pose {
    int frame = -1;
    int mode = -1;
    float head[6] = {}; // x y z elev azim roll
    float wand[6] = {};
    int buttons[3] = {};
    float valuators[2] = {};
};

// An RGB picture of a window, top row first.
struct Picture {
    int width = 0, height = 0;
    std::vector<uint8_t> rgb;
    const uint8_t *at(int x, int y) const { return &rgb[3 * (static_cast<size_t>(y) * width + x)]; }
};

class ProbeSession {
  public:
    // Starts the probe with the given default lines (joined with ';') and
    // extra environment; waits until the runtime is up and its simulator
    // window is mapped.
    ProbeSession(const std::vector<std::string> &default_lines,
                 const std::map<std::string, std::string> &env = {});
    ~ProbeSession();
    ProbeSession(const ProbeSession &) = delete;
    ProbeSession &operator=(const ProbeSession &) = delete;

    bool started() const { return window_ != 0; }
    pid_t pid() const { return pid_; }
    unsigned long window() const { return window_; }
    const zozotest::TempDir &home() const { return home_; }

    // The published sensors as the probe prints them on request.
    Pose pose();
    // Asks for poses until `done` holds or the deadline passes; returns the last pose.
    template <class Pred> bool waitForPose(Pred done, Pose *last = nullptr)
    {
        Pose p;
        for (auto until = deadline(); !expired(until);) {
            p = pose();
            if (p.frame >= 0 && done(p)) {
                if (last)
                    *last = p;
                return true;
            }
            pause();
        }
        if (last)
            *last = p;
        return false;
    }
    // Lets at least n frame ends pass (so held keys reach the device snapshot).
    bool waitFrames(int n);
    // Waits for text on standard output (or, with from_stderr, standard error).
    bool waitForText(const std::string &text, bool from_stderr = false);
    std::string out();
    std::string err() const;

    // XTest input through xdotool, into the focused simulator window.
    void focus();
    void keyDown(const std::string &key);
    void keyUp(const std::string &key);
    // Holds key across at least two frame ends.
    void tap(const std::string &key);
    void movePointerBy(int dx, int dy);
    void movePointerTo(int x, int y); // window coordinates
    Picture screenshot() const;

    // Types Escape into the window and waits for the probe to end; returns its
    // exit status (-1 when it did not end and had to be killed).
    int stopWithEscape();
    // Everything the probe printed, for failure messages.
    std::string transcript();

  private:
    static std::chrono::steady_clock::time_point deadline();
    static bool expired(std::chrono::steady_clock::time_point t);
    static void pause();
    void readOutput();
    int waitExit(double seconds);

    zozotest::TempDir home_;
    pid_t pid_ = -1;
    int stdin_fd_ = -1;
    int stdout_fd_ = -1;
    unsigned long window_ = 0;
    int exit_status_ = -2;

    std::thread reader_;
    std::mutex lock_;
    std::condition_variable grew_;
    std::string out_;      // guarded by lock_
    size_t pose_scan_ = 0; // how far pose() has looked; application thread only
};

// Runs a shell command line; its exit status.
int run(const std::string &command);
// A UDP port on the loopback that was free a moment ago.
int freeUdpPort();
// Sends one datagram to the loopback.
bool sendDatagram(int port, const std::string &text);

} // namespace trackingtest

#endif
