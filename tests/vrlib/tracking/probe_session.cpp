/*
 * Runs one child process, named by the SIM_PROBE environment variable, and lets a test talk to it.
 * The constructor forks the child with pipes on its standard input and output and sends its
 * standard error to a file in the session's home directory. A reader thread appends everything the
 * child prints to out_ under lock_ and signals grew_. pose() writes a request and takes the next
 * complete reply after pose_scan_, so replies are consumed once and in order. Waits poll against a
 * kDeadlineSeconds deadline in 20 ms steps, exit_status_ stays -2 until the child is reaped, and
 * keys, pointer and screenshots go through xdotool and Xlib.
 */
#include "probe_session.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <arpa/inet.h>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <netinet/in.h>
#include <sstream>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

namespace trackingtest {

namespace {

// Returns everything the shell command wrote to standard output; when popen fails the result is
// empty, and the command's exit status is discarded.
std::string capture(const std::string &command)
{
    std::string text;
    if (FILE *p = popen(command.c_str(), "r")) {
        char buffer[256];
        size_t n;
        while ((n = fread(buffer, 1, sizeof buffer, p)) > 0)
            text.append(buffer, n);
        pclose(p);
    }
    return text;
}

// Expects "pose <frame> <word> <mode> head <6 floats> wand <6 floats> <word> <3 ints> <word> <2
// floats>". Only the first, third and fourth labels are checked; the labels before the buttons and
// the valuators are read but may say anything. A line cut short makes an extraction fail and the
// result false.
bool parse_pose(const std::string &line, Pose *p)
{
    std::istringstream in(line);
    std::string w[5];
    in >> w[0] >> p->frame >> w[1] >> p->mode >> w[2];
    for (float &v : p->head)
        in >> v;
    in >> w[3];
    for (float &v : p->wand)
        in >> v;
    in >> w[4];
    for (int &b : p->buttons)
        in >> b;
    std::string valuators;
    in >> valuators;
    for (float &v : p->valuators)
        in >> v;
    return !in.fail() && w[0] == "pose" && w[2] == "head" && w[3] == "wand";
}

} // namespace

// Returns system()'s raw wait status, not a decoded exit code.
int run(const std::string &command) { return system(command.c_str()); }

// Binding to port 0 of the zeroed address lets the kernel pick a loopback port, which getsockname
// reports. The socket is closed before returning, so another process may take the port before it
// is used; the result is -1 when socket, bind or getsockname fails.
int freeUdpPort()
{
    int fd = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    int port = -1;
    if (fd >= 0 && bind(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) == 0 &&
        getsockname(fd, reinterpret_cast<sockaddr *>(&addr), &len) == 0)
        port = ntohs(addr.sin_port);
    if (fd >= 0)
        close(fd);
    return port;
}

// True only when sendto sends the whole text in one datagram; the socket is closed either way.
bool sendDatagram(int port, const std::string &text)
{
    int fd = socket(AF_INET, SOCK_DGRAM, 0);
    if (fd < 0)
        return false;
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(static_cast<uint16_t>(port));
    ssize_t n =
        sendto(fd, text.data(), text.size(), 0, reinterpret_cast<sockaddr *>(&addr), sizeof addr);
    close(fd);
    return n == static_cast<ssize_t>(text.size());
}

// kDeadlineSeconds is turned into whole milliseconds, so 90.0 gives a point 90000 ms from now.
std::chrono::steady_clock::time_point ProbeSession::deadline()
{
    return std::chrono::steady_clock::now() +
           std::chrono::milliseconds(static_cast<long>(kDeadlineSeconds * 1000));
}

bool ProbeSession::expired(std::chrono::steady_clock::time_point t)
{
    return std::chrono::steady_clock::now() >= t;
}

// The 20 ms step shared by every polling loop here.
void ProbeSession::pause() { usleep(20000); }

// Without SIM_PROBE the constructor returns at once and the session stays unstarted: pid_ -1,
// window_ 0, no reader thread.
ProbeSession::ProbeSession(const std::vector<std::string> &default_lines,
                           const std::map<std::string, std::string> &env)
{
    const char *probe = getenv("SIM_PROBE");
    if (!probe)
        return;
    // A probe that died must fail the test, not end it by SIGPIPE on the
    // next request.
    signal(SIGPIPE, SIG_IGN);
    // Joins the default lines with ';', so {"a", "b"} becomes "a;b"; the child receives it as
    // ZOZO_TEST_DEFAULTS.
    std::string joined;
    for (const std::string &l : default_lines)
        joined += (joined.empty() ? "" : ";") + l;

    // in_pipe carries requests to the child's standard input, and out_pipe brings its standard
    // output back.
    int in_pipe[2], out_pipe[2];
    if (pipe(in_pipe) != 0 || pipe(out_pipe) != 0)
        return;
    // err() later reads the child's standard error back from this same file.
    std::string err_path = home_.file("stderr");
    pid_ = fork();
    if (pid_ == 0) {
        // The child leads its own process group, so waitExit can kill the whole group with
        // kill(-pid_).
        setpgid(0, 0);
        dup2(in_pipe[0], 0);
        dup2(out_pipe[1], 1);
        int err_fd = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (err_fd >= 0)
            dup2(err_fd, 2);
        // Closes the original pipe ends and the log descriptor once they are duplicated onto 0, 1
        // and 2. Descriptors at or below 2 are skipped so a standard stream just set up stays
        // open, and so is a failed open's -1.
        for (int fd : {in_pipe[0], in_pipe[1], out_pipe[0], out_pipe[1], err_fd})
            if (fd > 2)
                close(fd);
        // A failed chdir exits with 126 and a failed exec with 127, both through _exit so the
        // parent's copied atexit handlers do not run.
        if (chdir(home_.path().c_str()) != 0)
            _exit(126);
        setenv("HOME", home_.path().c_str(), 1);
        setenv("ZOZO_HOME", home_.path().c_str(), 1);
        setenv("ZOZO_TEST_DEFAULTS", joined.c_str(), 1);
        for (const auto &kv : env)
            setenv(kv.first.c_str(), kv.second.c_str(), 1);
        execl(probe, probe, static_cast<char *>(nullptr));
        _exit(127);
    }
    // The parent keeps only the write end of the input and the read end of the output. Closing its
    // copy of out_pipe[1] is what lets the reader see end of file once the child exits.
    close(in_pipe[0]);
    close(out_pipe[1]);
    stdin_fd_ = in_pipe[1];
    stdout_fd_ = out_pipe[0];
    // Close-on-exec keeps these ends out of the shells started by popen and system, so the child's
    // input still ends when this session closes it.
    fcntl(stdin_fd_, F_SETFD, FD_CLOEXEC);
    fcntl(stdout_fd_, F_SETFD, FD_CLOEXEC);
    // Starts only after both descriptors are stored, because readOutput reads stdout_fd_.
    reader_ = std::thread(&ProbeSession::readOutput, this);

    // If "ready" never appears before the deadline, no window is searched for and started() stays
    // false.
    if (!waitForText("ready\n"))
        return;
    // Polls xdotool for a window of the simulator class until one appears or the deadline passes;
    // each pass keeps the last id listed.
    for (auto until = deadline(); !expired(until) && !window_; pause()) {
        std::string ids = capture("xdotool search --class ZuroZUZOSim 2>/dev/null");
        unsigned long id = 0;
        for (std::istringstream in(ids); in >> id;)
            window_ = id; // the newest one
    }
    // Focuses the window and lets two frames pass before the constructor returns, so the first
    // input a test sends goes to a focused, running window.
    if (window_) {
        focus();
        waitFrames(2);
    }
}

// A child still running and not yet reaped is asked to stop by closing its input, then given 30 s
// before waitExit kills its process group.
ProbeSession::~ProbeSession()
{
    if (pid_ > 0 && exit_status_ == -2) {
        if (stdin_fd_ >= 0)
            close(stdin_fd_); // the probe stops when its input ends
        stdin_fd_ = -1;
        waitExit(30.0);
    }
    if (stdin_fd_ >= 0)
        close(stdin_fd_);
    // Joins before closing stdout_fd_ so the reader never reads a closed descriptor; the join
    // returns once the child's output reaches end of file.
    if (reader_.joinable())
        reader_.join();
    if (stdout_fd_ >= 0)
        close(stdout_fd_);
}

// Runs on reader_ until read returns end of file or an error other than EINTR, appending each
// chunk to out_ under lock_ and waking the waiters in pose().
void ProbeSession::readOutput()
{
    char buffer[4096];
    for (;;) {
        ssize_t n = read(stdout_fd_, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        std::lock_guard<std::mutex> guard(lock_);
        out_.append(buffer, static_cast<size_t>(n));
        grew_.notify_all();
    }
    std::lock_guard<std::mutex> guard(lock_);
    // Appending nothing leaves out_ as it is; the last notify wakes a waiting pose() once more,
    // and if it still finds no complete line it waits on until its own deadline.
    out_ += ""; // end of output: wake any waiter
    grew_.notify_all();
}

// Returns frame -1 when the request cannot be written, when no complete reply arrives before the
// deadline, or when the reply does not parse.
Pose ProbeSession::pose()
{
    Pose p;
    if (stdin_fd_ < 0 || write(stdin_fd_, "p\n", 2) != 2)
        return p;
    std::unique_lock<std::mutex> guard(lock_);
    auto until = deadline();
    for (;;) {
        // Searching from pose_scan_ takes each reply once: after a reply whose newline is at index
        // 40, the next search starts at 41. A "pose " whose newline has not arrived yet is left
        // for a later pass.
        size_t at = out_.find("pose ", pose_scan_);
        size_t end = at == std::string::npos ? at : out_.find('\n', at);
        if (end != std::string::npos) {
            pose_scan_ = end + 1;
            if (!parse_pose(out_.substr(at, end - at), &p))
                p.frame = -1;
            return p;
        }
        if (grew_.wait_until(guard, until) == std::cv_status::timeout)
            return p;
    }
}

// Counts from the frame reported now, so with n = 2 after frame 10 it waits for a pose at frame 12
// or later; false when that first pose fails.
bool ProbeSession::waitFrames(int n)
{
    Pose start = pose();
    if (start.frame < 0)
        return false;
    return waitForPose([&](const Pose &p) { return p.frame >= start.frame + n; });
}

// Rescans the whole output on every pass. When the child has exited, it is reaped here and the
// output is checked once more before returning.
bool ProbeSession::waitForText(const std::string &text, bool from_stderr)
{
    for (auto until = deadline(); !expired(until); pause()) {
        std::string all = from_stderr ? err() : out();
        if (all.find(text) != std::string::npos)
            return true;
        if (pid_ > 0 && exit_status_ == -2) {
            int status = 0;
            if (waitpid(pid_, &status, WNOHANG) == pid_) {
                // Records the exit code, or 128 plus the signal number, so a child killed by
                // SIGKILL (9) records 137.
                exit_status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
                all = from_stderr ? err() : out();
                return all.find(text) != std::string::npos;
            }
        }
    }
    return false;
}

std::string ProbeSession::out()
{
    std::lock_guard<std::mutex> guard(lock_);
    return out_;
}

// Reads the file afresh on each call; if it cannot be opened the result is empty.
std::string ProbeSession::err() const
{
    std::ifstream in(home_.file("stderr"));
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

std::string ProbeSession::transcript()
{
    return "--- probe stdout\n" + out() + "--- probe stderr\n" + err();
}

// Puts the pointer in the window at (20, 20) and then focuses it; focusing runs only if the move
// succeeds, and only its error output is discarded.
void ProbeSession::focus()
{
    std::string w = std::to_string(window_);
    run("xdotool mousemove --window " + w + " 20 20 && xdotool windowfocus --sync " + w +
        " 2>/dev/null");
}

void ProbeSession::keyDown(const std::string &key) { run("xdotool keydown " + key); }
void ProbeSession::keyUp(const std::string &key) { run("xdotool keyup " + key); }

// The two-frame waits after the press and after the release let each edge be seen in a device
// snapshot.
void ProbeSession::tap(const std::string &key)
{
    keyDown(key);
    waitFrames(2);
    keyUp(key);
    waitFrames(2);
}

// The "--" stops a negative offset such as -5 from being read as an option.
void ProbeSession::movePointerBy(int dx, int dy)
{
    run("xdotool mousemove_relative -- " + std::to_string(dx) + " " + std::to_string(dy));
}

void ProbeSession::movePointerTo(int x, int y)
{
    run("xdotool mousemove --window " + std::to_string(window_) + " " + std::to_string(x) + " " +
        std::to_string(y));
}

// Gives an empty 0 by 0 Picture when the display cannot be opened, the window's attributes cannot
// be read or XGetImage fails.
Picture ProbeSession::screenshot() const
{
    Picture pic;
    Display *display = XOpenDisplay(nullptr);
    if (!display)
        return pic;
    XWindowAttributes attributes;
    if (XGetWindowAttributes(display, window_, &attributes)) {
        XImage *image = XGetImage(display, window_, 0, 0, attributes.width, attributes.height,
                                  AllPlanes, ZPixmap);
        if (image) {
            pic.width = attributes.width;
            pic.height = attributes.height;
            pic.rgb.resize(3 * static_cast<size_t>(pic.width) * pic.height);
            // Scales one channel to 0..255 from its mask: for red mask 0xF800 the shift is 11 and
            // the mask becomes 31, so raw 31 gives 255 and raw 16 gives 131. A zero mask gives 0.
            auto channel = [](unsigned long pixel, unsigned long mask) {
                int shift = 0;
                while (mask && !(mask & 1))
                    mask >>= 1, shift++;
                return static_cast<uint8_t>(mask ? ((pixel >> shift) & mask) * 255 / mask : 0);
            };
            for (int y = 0; y < pic.height; y++)
                for (int x = 0; x < pic.width; x++) {
                    unsigned long pixel = XGetPixel(image, x, y);
                    uint8_t *p = &pic.rgb[3 * (static_cast<size_t>(y) * pic.width + x)];
                    p[0] = channel(pixel, image->red_mask);
                    p[1] = channel(pixel, image->green_mask);
                    p[2] = channel(pixel, image->blue_mask);
                }
            XDestroyImage(image);
        }
    }
    XCloseDisplay(display);
    return pic;
}

// Returns the recorded status when the child is already reaped; otherwise polls waitpid every 20
// ms. On timeout it kills the child's whole process group, reaps the child and records -1.
int ProbeSession::waitExit(double seconds)
{
    if (exit_status_ != -2)
        return exit_status_;
    auto until = std::chrono::steady_clock::now() +
                 std::chrono::milliseconds(static_cast<long>(seconds * 1000));
    while (!expired(until)) {
        int status = 0;
        if (waitpid(pid_, &status, WNOHANG) == pid_) {
            exit_status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            return exit_status_;
        }
        pause();
    }
    kill(-pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
    exit_status_ = -1;
    return exit_status_;
}

// Holds Escape until the probe prints "stopping" or the deadline passes, whichever comes first,
// then releases it and waits for exit. Returns -1 when no child was started.
int ProbeSession::stopWithEscape()
{
    if (pid_ <= 0)
        return -1;
    focus();
    keyDown("Escape");
    waitForText("stopping\n");
    keyUp("Escape");
    return waitExit(kDeadlineSeconds);
}

} // namespace trackingtest
