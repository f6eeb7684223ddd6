// One cluster node without windows: the display frames of a node without
// pipes on the cluster's frame rule, run by a stand-in for the dummy display
// thread (which calls no callbacks) that prints each frame's line at the
// frame end, while the application thread
// acts like an application: on the master it changes navigation, presses a
// key and passes display data, also many times within one frame.
//
//   cluster_node frames <last>   the master ends the run after frame <last>
//                                (-1: never; the test ends it)
//
// The configuration comes from ZOZO_TEST_DEFAULTS (';'-separated lines);
// every frame the node prints the line of frame_log.h, at the end "END" and
// "LEFT sockets=<open sockets> threads=<threads more than at its start>"
// after distribution ended.
//
// With ZOZO_TEST_BIG_PASS=<bytes> every node also has display-data object
// kBigDataId of that size, which the master passes once after frame 30
// (pattern i * 7 + kBigSeed); once its frames end each node prints
// "BIG size=<size it holds> hash=<fnv of it>". With ZOZO_TEST_STOCK_RCVBUF set, the node's
// sockets get the receive buffers an ordinary user gets on a stock host,
// whoever runs the test (see setsockopt below).
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <dlfcn.h>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

#include "core/display_loop.h"
#include "core/runtime.h"
#include "frame_log.h"
#include "test_defaults.h"
#include "zozo_ogl.h"

namespace {

// net.core.rmem_max of a stock host: what SO_RCVBUF grants an ordinary user.
constexpr int kStockReceiveBufferMax = 212992;
constexpr int kNetworkSendBuffer = 4 << 20;
const bool stock_receive_buffers = getenv("ZOZO_TEST_STOCK_RCVBUF") != nullptr;

} // namespace

// Every setsockopt of the process (the runtime's included) comes here first.
// Under stock limits, SO_RCVBUFFORCE needs a privilege the node does not have
// and SO_RCVBUF is capped at rmem_max, as for user nobody on a stock host; a
// root test on a host with raised limits would otherwise hide what the
// runtime does with small buffers. Such a socket also gets a large send
// buffer: on loopback a datagram counts against its sender's buffer until
// the receiver has read it, which holds back any sender whose buffer is
// smaller than the receiver's, where a real network takes the datagrams as
// fast as they are sent and the receiver drops what does not fit.
extern "C" int setsockopt(int fd, int level, int name, const void *value, socklen_t length)
{
    using Real = int (*)(int, int, int, const void *, socklen_t);
    static const Real real = reinterpret_cast<Real>(dlsym(RTLD_NEXT, "setsockopt"));
    if (stock_receive_buffers && level == SOL_SOCKET && value && length == sizeof(int)) {
        if (name == SO_RCVBUFFORCE) {
            errno = EPERM;
            return -1;
        }
        if (name == SO_RCVBUF) {
            int large = kNetworkSendBuffer;
            if (real(fd, SOL_SOCKET, SO_SNDBUFFORCE, &large, sizeof large) != 0)
                real(fd, SOL_SOCKET, SO_SNDBUF, &large, sizeof large);
            int capped = *static_cast<const int *>(value);
            if (capped > kStockReceiveBufferMax)
                capped = kStockReceiveBufferMax;
            return real(fd, level, name, &capped, length);
        }
    }
    return real(fd, level, name, value, length);
}

namespace {

constexpr int kBigDataId = 6;
constexpr int kBigSeed = 99;
int big_pass_bytes = 0;

std::atomic<int> frames_done{0};

// The cluster's frame end, then this frame's line.
void frame_end_and_log()
{
    ZOZODistribFrameRule.frameEnd();
    int frame = ZOZOGetFrameNumber() - 1;
    std::string line = clustertest::frameLine(frame);
    fputs(line.c_str(), stdout);
    fflush(stdout);
    frames_done.store(frame + 1);
}

// The cluster's exchange (frame record and frame barrier), timed: "B
// <frame> <arrived> <left>" in nanoseconds of the machine's monotonic clock,
// which every process of the machine shares. With ZOZO_TEST_SLOW_NODE set to
// "<id>:<ms>" node <id> takes that long before it arrives (a slow node).
long long monotonic_ns()
{
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<long long>(t.tv_sec) * 1000000000LL + t.tv_nsec;
}
int frame_delay_ms = 0;

void timed_exchange()
{
    if (frame_delay_ms > 0)
        usleep(static_cast<useconds_t>(frame_delay_ms) * 1000);
    const int frame = ZOZOGetFrameNumber();
    const long long arrived = monotonic_ns();
    ZOZODistribFrameRule.exchange();
    printf("B %d %lld %lld\n", frame, arrived, monotonic_ns());
}

// The display thread of a node without windows, on the cluster's rule.
void display_stand_in()
{
    ZOZOSetUniqueIndex(0);
    ZOZOSetProcessType(ZOZO_DISPLAY_PROCESS);
    ZOZOFrameRule rule = ZOZODistribFrameRule;
    rule.exchange = timed_exchange;
    rule.frameEnd = frame_end_and_log;
    ZOZORunDisplayFrames(&rule);
}

void wait_for_frame(int frame)
{
    while (frames_done.load() < frame && !ZOZOQuitRequested())
        usleep(500);
}

// The application buffers of the display-data objects, by id.
unsigned char *app_buffers[kBigDataId + 1];

void pass_pattern(int id, int size, int seed)
{
    for (int i = 0; i < size; i++)
        app_buffers[id][i] = static_cast<unsigned char>(i * 7 + seed);
    ZOZOPassDisplayDataByID(id, size);
}

// The master's application: what happens at which frame.
void master_script(int last)
{
    wait_for_frame(3);
    ZOZONavTranslate(0.5f, 0.0f, -1.0f);
    wait_for_frame(4);
    __atomic_store_n(&ZOZOdev[ZOZO_AKEY], 1, __ATOMIC_RELAXED); // as a key press would
    int seed = 1;
    for (size_t i = 0; i < sizeof clustertest::kDataIds / sizeof(int); i++) {
        wait_for_frame(6 + 3 * static_cast<int>(i));
        pass_pattern(clustertest::kDataIds[i], clustertest::kDataSizes[i], seed++);
    }
    wait_for_frame(18);
    ZOZOPassDisplayDataByID(5, 8); // an object the slaves do not have
    ZOZONavRot(30.0f, 'y');
    __atomic_store_n(&ZOZOdev[ZOZO_AKEY], 0, __ATOMIC_RELAXED);
    // Many passes of one object within frames: every node must switch in
    // the same version at the same frame.
    while (frames_done.load() < 30 && !ZOZOQuitRequested()) {
        pass_pattern(1, 1, seed++);
        pass_pattern(3, 513, seed++);
    }
    if (big_pass_bytes > 0)
        pass_pattern(kBigDataId, big_pass_bytes, kBigSeed);
    if (last < 0) {
        while (!ZOZOQuitRequested())
            usleep(10000);
        return;
    }
    wait_for_frame(last);
    ZOZOSetQuit(1);
}

// What the node still holds once distribution has ended: its sockets and
// its threads (this one included).
int count_entries(const char *dir, const char *link_prefix)
{
    int n = 0;
    if (DIR *d = opendir(dir)) {
        while (dirent *e = readdir(d)) {
            if (e->d_name[0] == '.')
                continue;
            char target[256] = "";
            std::string path = std::string(dir) + "/" + e->d_name;
            if (link_prefix) {
                ssize_t len = readlink(path.c_str(), target, sizeof target - 1);
                target[len > 0 ? len : 0] = '\0';
                if (std::strncmp(target, link_prefix, std::strlen(link_prefix)) != 0)
                    continue;
            }
            n++;
        }
        closedir(d);
    }
    return n;
}
int open_sockets() { return count_entries("/proc/self/fd", "socket:"); }
// ThreadSanitizer starts a background thread of its own with the first
// thread a program makes, and keeps it.
#if defined(__SANITIZE_THREAD__)
constexpr int kSanitizerThreads = 1;
#else
constexpr int kSanitizerThreads = 0;
#endif
int threads_alive() { return count_entries("/proc/self/task", nullptr); }

} // namespace

int main(int argc, char **argv)
{
    if (argc < 3 || std::strcmp(argv[1], "frames") != 0) {
        fprintf(stderr, "usage: cluster_node frames <last frame | -1>\n");
        return 2;
    }
    const int last = atoi(argv[2]);
    // A sanitizer may run a thread of its own from the start.
    const int threads_at_start = threads_alive();
    ZOZOConfigure(nullptr, nullptr, zozotest::testDefaultLines());
    int slow_node = -1, slow_ms = 0;
    if (const char *slow = getenv("ZOZO_TEST_SLOW_NODE"))
        if (sscanf(slow, "%d:%d", &slow_node, &slow_ms) == 2 && slow_node == ZOZOConfig->DistribID)
            frame_delay_ms = slow_ms;
    for (size_t i = 0; i < sizeof clustertest::kDataIds / sizeof(int); i++)
        app_buffers[clustertest::kDataIds[i]] = static_cast<unsigned char *>(
            ZOZOAllocDisplayDataByID(clustertest::kDataIds[i], clustertest::kDataSizes[i]));
    if (ZOZODistribMaster())
        ZOZOAllocDisplayDataByID(5, 8);
    if (const char *big = getenv("ZOZO_TEST_BIG_PASS"))
        big_pass_bytes = atoi(big);
    if (big_pass_bytes > 0)
        app_buffers[kBigDataId] =
            static_cast<unsigned char *>(ZOZOAllocDisplayDataByID(kBigDataId, big_pass_bytes));
    ZOZODistribInit(ZOZOptr);
    printf("READY node=%d\n", ZOZOConfig->DistribID);
    fflush(stdout);
    std::thread display(display_stand_in);
    if (ZOZODistribMaster())
        master_script(last);
    display.join();
    // What the display threads last drew with (before the table goes).
    if (big_pass_bytes > 0) {
        int size = 0;
        void *data = ZOZOGetDisplayDataByID(kBigDataId, &size);
        printf("BIG size=%d hash=%08x\n", data ? size : -1,
               data ? clustertest::fnv(data, static_cast<size_t>(size)) : 0u);
    }
    ZOZODistribExit(ZOZOptr);
    ZOZODistribCleanup();
    printf("END frames=%d\n", frames_done.load());
    printf("LEFT sockets=%d threads=%+d\n", open_sockets(),
           threads_alive() - threads_at_start - kSanitizerThreads);
    fflush(nullptr);
    _exit(0);
}
