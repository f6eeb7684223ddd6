// Stand-in for an outside haptic driver: listens on a Unix SOCK_SEQPACKET
// socket, sends the stylus state at 1 kHz (a circle, or a stylus script) and
// reads back forces. Usage:
//   hapticbridge [--socket PATH] [--script FILE] [--seconds N]
// The socket is by default in the user's runtime directory (see
// docs/haptics.md); only a process of the same user may connect, and the
// only thing ever removed from the path is our own stale socket.
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <iostream>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include "haptics/internal/BridgeProtocol.h"
#include "haptics/internal/BridgeSocket.h"
#include "haptics/internal/StylusScript.h"

using namespace voxhaptics;

namespace {

// The socket we bound, to remove it at the end only if it is still ours.
struct BoundSocket {
    std::string path;
    dev_t dev = 0;
    ino_t ino = 0;
    ~BoundSocket()
    {
        struct stat st;
        if (!path.empty() && ::lstat(path.c_str(), &st) == 0 && st.st_dev == dev &&
            st.st_ino == ino)
            ::unlink(path.c_str());
    }
};

// Waits for voxmold; a peer of another user is told nothing and dropped.
int acceptOwnUser(int listener)
{
    for (;;) {
        const int fd = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) {
            if (errno == EINTR || errno == ECONNABORTED)
                continue;
            return -1;
        }
        uid_t peer = 0;
        if (peerUserId(fd, peer) && peer == geteuid())
            return fd;
        std::cerr << "ERROR: (hapticbridge) refused a connection from user " << long(peer)
                  << ": only this user (" << long(geteuid()) << ") may drive this stylus"
                  << std::endl;
        close(fd);
    }
}

} // namespace

int main(int argc, char **argv)
{
    std::string socket_path = defaultBridgeSocketPath(), script_path;
    double seconds = 10.0;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (i + 1 < argc && a == "--socket")
            socket_path = argv[++i];
        else if (i + 1 < argc && a == "--script")
            script_path = argv[++i];
        else if (i + 1 < argc && a == "--seconds") {
            const char *text = argv[++i];
            char *end = nullptr;
            seconds = std::strtod(text, &end);
            if (end == text || *end != '\0' || !(seconds > 0.0 && seconds <= 1e6)) {
                std::cerr << "ERROR: (hapticbridge) --seconds wants a number of seconds from 0 "
                             "to 1000000, not \""
                          << text << "\"\n";
                return 2;
            }
        } else {
            std::cerr << "usage: hapticbridge [--socket PATH] [--script FILE] [--seconds N]\n";
            return 2;
        }
    }
    StylusScript script;
    if (!script_path.empty() && !script.load(script_path, std::cerr))
        return 1;
    if (socket_path.size() >= sizeof(sockaddr_un::sun_path)) {
        std::cerr << "ERROR: (hapticbridge) socket path too long: " << socket_path << "\n";
        return 1;
    }
    std::string why;
    if (!prepareSocketDirectory(socket_path, why)) {
        std::cerr << "ERROR: (hapticbridge) " << why << "; refusing to put the socket there\n";
        return 1;
    }
    if (!claimSocketPath(socket_path, why)) {
        std::cerr << "ERROR: (hapticbridge) " << why << "\n";
        return 1;
    }
    const int listener = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::memcpy(addr.sun_path, socket_path.c_str(), socket_path.size() + 1);
    // The socket file itself is for this user only, wherever it is put.
    const mode_t old_mask = umask(077);
    const bool bound =
        listener >= 0 && bind(listener, reinterpret_cast<sockaddr *>(&addr), sizeof addr) == 0;
    umask(old_mask);
    BoundSocket own;
    struct stat st;
    if (bound && ::lstat(socket_path.c_str(), &st) == 0) {
        own.path = socket_path;
        own.dev = st.st_dev;
        own.ino = st.st_ino;
    }
    if (!bound || listen(listener, 4) != 0) {
        std::perror("hapticbridge: listen");
        return 1;
    }
    std::cout << "hapticbridge: waiting on " << socket_path << std::endl;
    const int fd = acceptOwnUser(listener);
    if (fd < 0) {
        std::perror("hapticbridge: accept");
        return 1;
    }
    std::uint64_t forces = 0, rejected = 0;
    double max_force = 0.0;
    timespec next;
    clock_gettime(CLOCK_MONOTONIC, &next);
    const long ticks = long(seconds * 1000);
    for (long tick = 0; tick < ticks; ++tick) {
        Vec3 p;
        bool button = false;
        if (!script.empty())
            script.sample(double(tick), p, button);
        else
            p = {20 * std::cos(tick * 1e-3), 0.0, 20 * std::sin(tick * 1e-3)};
        char buf[kBridgeRecordMax + 1];
        const int len = formatBridgeState(buf, sizeof buf, std::uint64_t(tick), p, button);
        if (send(fd, buf, std::size_t(len), MSG_NOSIGNAL) < 0)
            break; // voxmold went away
        for (;;) {
            const ssize_t n = recv(fd, buf, sizeof buf, MSG_DONTWAIT);
            if (n <= 0)
                break;
            std::uint64_t seq;
            Vec3 f;
            if (parseBridgeForce(buf, std::size_t(n), seq, f)) {
                ++forces;
                max_force = std::fmax(max_force, std::sqrt(dot(f, f)));
            } else {
                ++rejected;
            }
        }
        next.tv_nsec += 1000000;
        if (next.tv_nsec >= 1000000000) {
            next.tv_nsec -= 1000000000;
            ++next.tv_sec;
        }
        clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &next, nullptr);
    }
    std::cout << "hapticbridge: " << forces << " forces (max " << max_force << " N), " << rejected
              << " rejected records" << std::endl;
    close(fd);
    close(listener);
    return 0;
}
