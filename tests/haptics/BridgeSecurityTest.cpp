// Who may move the stylus: the bridge socket lives where only its user can
// reach it, each end refuses a peer that runs as another user, and the driver
// removes nothing from the socket's path but its own stale socket. The peer
// tests need root (a child drops to another user id) and say so when skipped.
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "haptics/internal/BridgeHapticDevice.h"
#include "haptics/internal/BridgeSocket.h"

extern char **environ;

namespace {

using namespace voxhaptics;
using Clock = std::chrono::steady_clock;

constexpr uid_t kOtherUser = 65534; // "nobody"

// A fresh directory of this test, removed with what is in it.
struct Scratch {
    Scratch()
    {
        char name[] = "/tmp/vox-bridge-sec-XXXXXX";
        path = ::mkdtemp(name) ? name : "";
        EXPECT_FALSE(path.empty());
        ::chmod(path.c_str(), 0711); // another user may pass through to what a test opens
    }
    ~Scratch() { std::system(("rm -rf '" + path + "'").c_str()); }
    std::string sub(const std::string &name, mode_t mode) const
    {
        const std::string p = path + "/" + name;
        EXPECT_EQ(::mkdir(p.c_str(), mode), 0) << p;
        EXPECT_EQ(::chmod(p.c_str(), mode), 0) << p; // whatever the umask
        return p;
    }
    std::string path;
};

// Sets an environment variable for one scope.
struct ScopedEnv {
    ScopedEnv(const char *name, const char *value) : name(name)
    {
        const char *old = std::getenv(name);
        had = old != nullptr;
        if (had)
            previous = old;
        if (value)
            ::setenv(name, value, 1);
        else
            ::unsetenv(name);
    }
    ~ScopedEnv()
    {
        if (had)
            ::setenv(name, previous.c_str(), 1);
        else
            ::unsetenv(name);
    }
    const char *name;
    bool had = false;
    std::string previous;
};

int listenOn(const std::string &path, int type = SOCK_SEQPACKET)
{
    const int fd = ::socket(AF_UNIX, type | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0 ||
        ::listen(fd, 4) != 0) {
        if (fd >= 0)
            ::close(fd);
        return -1;
    }
    return fd;
}

bool exists(const std::string &path)
{
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0;
}

TEST(BridgeSocketPath, TheRuntimeDirectoryWhenItIsPrivateElseADirectoryOfOurOwn)
{
    Scratch scratch;
    const std::string runtime = scratch.sub("run", 0700);
    const std::string open_runtime = scratch.sub("open-run", 0755);
    const std::string tmp = scratch.sub("tmp", 0755);
    const std::string link = scratch.path + "/link-to-run";
    ASSERT_EQ(::symlink(runtime.c_str(), link.c_str()), 0);
    const std::string own = tmp + "/voxmold-" + std::to_string(geteuid()) + "/haptic.sock";

    ScopedEnv tmpdir("TMPDIR", tmp.c_str());
    struct Case {
        const char *runtime_dir;
        std::string expected;
    } const cases[] = {
        {runtime.c_str(), runtime + "/voxmold-haptic.sock"},
        {open_runtime.c_str(), own}, // others may enter it
        {link.c_str(), own},         // a link is not the directory itself
        {"relative/run", own},
        {"", own},
        {nullptr, own},
    };
    for (const Case &c : cases) {
        ScopedEnv xdg("XDG_RUNTIME_DIR", c.runtime_dir);
        EXPECT_EQ(defaultBridgeSocketPath(), c.expected)
            << "XDG_RUNTIME_DIR=" << (c.runtime_dir ? c.runtime_dir : "(unset)");
    }

    // The driver makes our own directory, private.
    std::string why;
    ASSERT_TRUE(prepareSocketDirectory(own, why)) << why;
    struct stat st;
    ASSERT_EQ(::lstat((tmp + "/voxmold-" + std::to_string(geteuid())).c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    EXPECT_TRUE(prepareSocketDirectory(own, why)) << "a second time: " << why;
    // Somebody made it open first: refused, and said why.
    ASSERT_EQ(::chmod((tmp + "/voxmold-" + std::to_string(geteuid())).c_str(), 0777), 0);
    EXPECT_FALSE(prepareSocketDirectory(own, why));
    EXPECT_NE(why.find("has mode 0777: other users may enter it"), std::string::npos) << why;
    // A place the user names is the user's business.
    EXPECT_TRUE(prepareSocketDirectory(open_runtime + "/mine.sock", why)) << why;
}

struct ClaimCase {
    const char *name;
    void (*make)(const std::string &path, int &listener); // what stands on the path
    bool claimed;
    const char *why; // part of the refusal
};

void nothing(const std::string &, int &) {}
void regularFile(const std::string &path, int &) { std::ofstream(path) << "precious\n"; }
void directory(const std::string &path, int &) { ::mkdir(path.c_str(), 0700); }
void linkToFile(const std::string &path, int &)
{
    std::ofstream(path + ".target") << "precious\n";
    ::symlink((path + ".target").c_str(), path.c_str());
}
void liveSocket(const std::string &path, int &listener) { listener = listenOn(path); }
void liveStreamSocket(const std::string &path, int &listener)
{
    listener = listenOn(path, SOCK_STREAM);
}
void staleSocket(const std::string &path, int &)
{
    ::close(listenOn(path)); // bound, then nobody listens
}

const ClaimCase kClaimCases[] = {
    {"nothing_there", nothing, true, ""},
    {"our_stale_socket", staleSocket, true, ""},
    {"a_regular_file", regularFile, false, "is not a socket; left alone"},
    {"a_directory", directory, false, "is not a socket; left alone"},
    {"a_link", linkToFile, false, "is not a socket; left alone"},
    {"a_driver_listening", liveSocket, false, "is in use"},
    {"another_kind_of_listener", liveStreamSocket, false, "is in use"},
};

class ClaimSocketPath : public ::testing::TestWithParam<ClaimCase> {};

TEST_P(ClaimSocketPath, OnlyOurOwnStaleSocketIsEverRemoved)
{
    const ClaimCase &c = GetParam();
    Scratch scratch;
    const std::string path = scratch.path + "/haptic.sock";
    int listener = -1;
    c.make(path, listener);
    const bool there_before = exists(path);
    std::string why;
    EXPECT_EQ(claimSocketPath(path, why), c.claimed) << why;
    if (c.claimed) {
        EXPECT_FALSE(exists(path));
    } else {
        EXPECT_EQ(exists(path), there_before) << "refused, but removed anyway";
        EXPECT_NE(why.find(c.why), std::string::npos) << why;
        EXPECT_NE(why.find(path), std::string::npos) << why;
    }
    if (std::string(c.name) == "a_link") {
        EXPECT_TRUE(exists(path + ".target"));
    }
    if (listener >= 0)
        ::close(listener);
}

INSTANTIATE_TEST_SUITE_P(Table, ClaimSocketPath, ::testing::ValuesIn(kClaimCases),
                         [](const auto &info) { return std::string(info.param.name); });

bool rootOrSkip()
{
    if (geteuid() == 0)
        return true;
    std::fprintf(stderr, "SKIPPED: needs root to run a peer as another user (uid %u)\n",
                 unsigned(kOtherUser));
    return false;
}

TEST(ClaimSocketPathOfAnotherUser, IsLeftAlone)
{
    if (!rootOrSkip())
        GTEST_SKIP() << "needs root to make a socket of another user";
    Scratch scratch;
    const std::string path = scratch.path + "/haptic.sock";
    ::close(listenOn(path));
    ASSERT_EQ(::chown(path.c_str(), kOtherUser, kOtherUser), 0);
    std::string why;
    EXPECT_FALSE(claimSocketPath(path, why));
    EXPECT_NE(why.find("is a socket of user 65534; left alone"), std::string::npos) << why;
    EXPECT_TRUE(exists(path));
}

// A child process of another user, running `body` (which must end with
// _exit); the test ends it through its pid.
struct OtherUserChild {
    template <class F> explicit OtherUserChild(F body)
    {
        int fds[2];
        EXPECT_EQ(::pipe2(fds, O_CLOEXEC), 0);
        pid = ::fork();
        if (pid == 0) {
            ::close(fds[0]);
            if (::setgid(kOtherUser) != 0 || ::setuid(kOtherUser) != 0)
                ::_exit(3);
            body(fds[1]);
            ::_exit(0);
        }
        ::close(fds[1]);
        ready_fd = fds[0];
    }
    ~OtherUserChild()
    {
        if (pid > 0) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
        }
        ::close(ready_fd);
    }
    // The child writes one byte when it is ready; false after 10 s.
    bool waitReady()
    {
        pollfd p{ready_fd, POLLIN, 0};
        char byte = 0;
        return ::poll(&p, 1, 10000) == 1 && ::read(ready_fd, &byte, 1) == 1 && byte == 'r';
    }
    pid_t pid = -1;
    int ready_fd = -1;
};

TEST(BridgePeer, VoxmoldRefusesADriverOfAnotherUser)
{
    if (!rootOrSkip())
        GTEST_SKIP() << "needs root to run a driver as another user";
    Scratch scratch;
    const std::string dir = scratch.sub("shared", 0777); // any user may put a socket here
    const std::string path = dir + "/haptic.sock";
    OtherUserChild driver([&](int ready) {
        const int listener = listenOn(path);
        if (listener < 0)
            ::_exit(4);
        (void)!::write(ready, "r", 1);
        for (;;) { // offer a stylus position to whoever connects
            const int peer = ::accept(listener, nullptr, nullptr);
            if (peer >= 0) {
                const char record[] = "state 1 0 -20 0 1";
                (void)!::send(peer, record, sizeof record - 1, MSG_NOSIGNAL);
            }
        }
    });
    ASSERT_TRUE(driver.waitReady()) << "the other user's driver never listened";

    std::ostringstream errors;
    BridgeHapticDevice device(path, errors);
    EXPECT_FALSE(device.connected());
    EXPECT_EQ(device.refusedPeerUid(), long(kOtherUser));
    EXPECT_NE(errors.str().find("ERROR: (bridge device) the driver on " + path +
                                " runs as user 65534, not as this user (0); refused"),
              std::string::npos)
        << errors.str();
    StylusSample sample;
    for (int tick = 0; tick < 1200; ++tick) // through two reconnection attempts
        ASSERT_FALSE(device.read(sample)) << "tick " << tick;
    EXPECT_EQ(sample.position_mm.y, 0.0) << "a refused driver's position was used";
    EXPECT_FALSE(device.connected());
}

#ifdef VOXMOLD_HAPTICBRIDGE

// tools/hapticbridge run by this user with the given environment; standard
// output and error in one file.
struct Bridge {
    explicit Bridge(const std::string &runtime_dir, const std::string &out) : out_path(out)
    {
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, out_path.c_str(),
                                         O_WRONLY | O_CREAT | O_TRUNC, 0600);
        posix_spawn_file_actions_adddup2(&actions, 1, 2);
        ScopedEnv xdg("XDG_RUNTIME_DIR", runtime_dir.c_str());
        const char *argv[] = {VOXMOLD_HAPTICBRIDGE, "--seconds", "60", nullptr};
        EXPECT_EQ(posix_spawn(&pid, VOXMOLD_HAPTICBRIDGE, &actions, nullptr,
                              const_cast<char **>(argv), environ),
                  0);
        posix_spawn_file_actions_destroy(&actions);
    }
    ~Bridge()
    {
        if (pid > 0) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
        }
    }
    std::string output() const
    {
        std::ifstream in(out_path);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    template <class F> bool waitFor(F &&condition) const
    {
        const auto deadline = Clock::now() + std::chrono::seconds(10);
        while (!condition()) {
            if (Clock::now() > deadline)
                return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return true;
    }
    pid_t pid = -1;
    std::string out_path;
};

// The driver puts its socket in the runtime directory by default, refuses a
// client of another user with a message and goes on waiting for its own.
TEST(BridgePeer, TheDriverRefusesAClientOfAnotherUser)
{
    if (!rootOrSkip())
        GTEST_SKIP() << "needs root to run a client as another user";
    Scratch scratch;
    const std::string runtime = scratch.sub("run", 0700);
    const std::string path = runtime + "/voxmold-haptic.sock";
    Bridge bridge(runtime, scratch.path + "/bridge.out");
    ASSERT_TRUE(bridge.waitFor([&] { return exists(path); })) << bridge.output();
    struct stat st;
    ASSERT_EQ(::lstat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 077, 0u) << "the socket is for its user only";

    // Opened up by hand (as a careless setup might), so the other user's
    // connection gets as far as the driver's own check.
    ASSERT_EQ(::chmod(runtime.c_str(), 0755), 0);
    ASSERT_EQ(::chmod(path.c_str(), 0666), 0);
    OtherUserChild intruder([&](int ready) {
        const int fd = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
        if (::connect(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0)
            ::_exit(5);
        char buf[256];
        // Dropped by the driver: the end of the stream, never a state record.
        const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        (void)!::write(ready, n == 0 ? "r" : "x", 1);
        ::_exit(0);
    });
    EXPECT_TRUE(intruder.waitReady()) << "the other user's client got data: " << bridge.output();
    EXPECT_TRUE(bridge.waitFor([&] {
        return bridge.output().find("ERROR: (hapticbridge) refused a connection from user "
                                    "65534: only this user (0) may drive this stylus") !=
               std::string::npos;
    })) << bridge.output();

    // Its own user is still served.
    std::ostringstream errors;
    BridgeHapticDevice device(path, errors);
    ASSERT_TRUE(device.connected()) << errors.str();
    StylusSample sample;
    EXPECT_TRUE(bridge.waitFor([&] { return device.read(sample); }));
}

// A driver finds something else on its path: it says so, leaves it, and ends.
TEST(BridgePeer, TheDriverLeavesWhatIsNotItsOwnStaleSocket)
{
    Scratch scratch;
    const std::string runtime = scratch.sub("run", 0700);
    const std::string path = runtime + "/voxmold-haptic.sock";
    std::ofstream(path) << "precious\n";
    {
        Bridge bridge(runtime, scratch.path + "/bridge.out");
        int status = 0;
        ASSERT_TRUE(bridge.waitFor([&] { return ::waitpid(bridge.pid, &status, WNOHANG) > 0; }))
            << bridge.output();
        bridge.pid = -1;
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << bridge.output();
        EXPECT_NE(bridge.output().find("ERROR: (hapticbridge) " + path +
                                       " exists and is not a socket; left alone"),
                  std::string::npos)
            << bridge.output();
    }
    std::ifstream in(path);
    std::string content((std::istreambuf_iterator<char>(in)), {});
    EXPECT_EQ(content, "precious\n");
}

#endif

} // namespace
