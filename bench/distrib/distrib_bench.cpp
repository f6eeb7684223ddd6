// Cost of distribution on loopback, master + 1 and + 3 slaves, TCP, UDP and
// the simulated Scramnet block (whose raw comparison is TCP).
//
//   distrib_bench [frames per block] [blocks] [transport]
//
// Per frame: the master's frame exchange (the frame record to every slave,
// one barrier byte from each, the release) against a raw socket exchange of
// the same bytes between the same processes in the same run, in alternating
// blocks so that both see the same load. Display data: one 1 KB pass, and
// 1 MB passes (MB/s per slave). Each cluster runs in a network namespace of
// its own when the process may make one (run as root), else on ports the
// kernel chose. The nodes are this program again, started with a role.
// CPU time per frame is the display thread's own, read at the ends of each
// block (a frame's end included): on the slaves over the whole run less the
// raw blocks, so it includes waiting for the master's next frame.
//
// With DISTRIB_BENCH_PIN=1 each node keeps to one core (node id modulo the
// cores), as the nodes of a real cluster each have their own machine. The
// runtime's and the raw exchange run on different threads of the same
// processes, and on two cores the scheduler may put a master and its slave
// on one core for one of them and on two for the other, which moves a
// one-slave ratio between about 1.1 and 2 from run to run.
//
// With DISTRIB_BENCH_SAME_THREADS=1 the raw exchange runs on the very threads
// that run the runtime's (each node's display thread), a raw block right
// after each block of the runtime's: the master marks the block's last frame
// record (a device the benchmark does not otherwise use), and a slave that
// reads the mark takes part in the raw block that follows.
#include <algorithm>
#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>
#include <net/if.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sched.h>
#include <string>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "core/runtime.h"
#include "distrib/exchange_phases.h"
#include "zozo_ogl.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kRecordBytes = ZOZO_DISTRIB_FRAME_BYTES;
constexpr int kRawPortOffset = 40; // above the cluster's 36 channel ports
constexpr int kSmallPass = 1024;
constexpr int kLargePass = 1 << 20;

double micros(Clock::duration d) { return std::chrono::duration<double, std::micro>(d).count(); }

double percentile(std::vector<double> v, double p)
{
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    size_t i = static_cast<size_t>(p * static_cast<double>(v.size() - 1) + 0.5);
    return v[i];
}

std::string defaults(const std::string &transport, int nodes, int id, int base)
{
    std::string common = "walls *;trackertype none;controller none;distribution " + transport +
                         ";appdistribution " + transport + ";distribnodes " +
                         std::to_string(nodes) + ";distribid " + std::to_string(id) + ";";
    if (transport == "scramnet") // one key per cluster: its nodes share their parent
        return common + "scramnetmemsize 0x300000;simscramkey " +
               std::to_string(0x5e000000 | (getppid() & 0xffff) << 8 | nodes);
    return common + "distrib" + transport + "master 127.0.0.1;distrib" + transport + "port " +
           std::to_string(base);
}

double threadCpuMicros()
{
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) * 1e6 + static_cast<double>(t.tv_nsec) / 1e3;
}

// The runtime notes its exchange's phases in every second block only (the
// odd ones): the clock reads cost the runtime's exchange time that the raw
// exchange does not pay, so the p50 and p99 are taken from the other blocks
// (and the raw blocks that follow them). Frame f of either exchange is in
// block f / frames.
bool timed_block(size_t frame, int frames) { return frame / static_cast<size_t>(frames) % 2 == 1; }

// The frames of the blocks that are not timed.
std::vector<double> untimed(const std::vector<double> &v, int frames)
{
    std::vector<double> kept;
    for (size_t f = 0; f < v.size(); f++)
        if (!timed_block(f, frames))
            kept.push_back(v[f]);
    return kept;
}

// The display thread's CPU time over its frame exchanges, and their count.
double exchange_cpu_us = 0;
int exchanges = 0;
// Each exchange's phases, as the runtime noted them (see exchange_phases.h).
std::vector<double> phase_us[zozo::distrib::kExchangePhases];
// Each frame's end after the exchange (display update, frame record saved):
// work a node does between exchanges that the raw exchange's threads do not.
std::vector<double> frame_end_us;

// "a / b / c" of the phases' medians (master: all five; slave: three).
std::string phase_medians(int count)
{
    std::string text;
    for (int i = 0; i < count; i++) {
        std::vector<double> v = phase_us[i];
        std::sort(v.begin(), v.end());
        char one[32];
        std::snprintf(one, sizeof one, "%s%.1f", i ? " / " : "", v.empty() ? 0.0 : v[v.size() / 2]);
        text += one;
    }
    return text;
}

std::vector<char *> lines_of(std::string &all)
{
    std::vector<char *> lines;
    char *save = nullptr;
    for (char *t = strtok_r(&all[0], ";", &save); t; t = strtok_r(nullptr, ";", &save))
        lines.push_back(t);
    lines.push_back(nullptr);
    return lines;
}

// --- the raw exchange: the same bytes over plain sockets -----------------

struct Raw {
    bool udp = false;
    int fd = -1;                      // slave's socket; master UDP socket
    std::vector<int> slaves;          // master TCP
    std::vector<sockaddr_in> address; // master UDP
};

void send_all(int fd, const void *data, int n)
{
    const char *p = static_cast<const char *>(data);
    while (n > 0) {
        ssize_t k = send(fd, p, static_cast<size_t>(n), MSG_NOSIGNAL);
        if (k <= 0)
            exit(3);
        p += k, n -= static_cast<int>(k);
    }
}

void recv_all(int fd, void *data, int n)
{
    char *p = static_cast<char *>(data);
    while (n > 0) {
        ssize_t k = recv(fd, p, static_cast<size_t>(n), 0);
        if (k <= 0)
            exit(3);
        p += k, n -= static_cast<int>(k);
    }
}

// Bound before the cluster starts, so the slaves' first words are kept.
Raw raw_bind(bool udp, int port)
{
    Raw r;
    r.udp = udp;
    sockaddr_in any{};
    any.sin_family = AF_INET;
    any.sin_port = htons(static_cast<uint16_t>(port));
    int one = 1;
    r.fd = socket(AF_INET, udp ? SOCK_DGRAM : SOCK_STREAM, 0);
    setsockopt(r.fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    bind(r.fd, reinterpret_cast<sockaddr *>(&any), sizeof any);
    if (!udp)
        listen(r.fd, 32);
    return r;
}

void raw_accept(Raw &r, int slaves)
{
    int one = 1;
    if (r.udp) {
        r.address.resize(static_cast<size_t>(slaves));
        for (int i = 0; i < slaves; i++) {
            int32_t id;
            sockaddr_in from{};
            socklen_t length = sizeof from;
            recvfrom(r.fd, &id, sizeof id, 0, reinterpret_cast<sockaddr *>(&from), &length);
            r.address[static_cast<size_t>(id - 1)] = from;
        }
        return;
    }
    r.slaves.resize(static_cast<size_t>(slaves));
    for (int i = 0; i < slaves; i++) {
        int fd = accept(r.fd, nullptr, nullptr);
        setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        int32_t id;
        recv_all(fd, &id, sizeof id);
        r.slaves[static_cast<size_t>(id - 1)] = fd;
    }
    close(r.fd);
}

void raw_master_frame(Raw &r, const char *record)
{
    char byte = 'x';
    if (r.udp) {
        for (auto &a : r.address)
            sendto(r.fd, record, kRecordBytes, 0, reinterpret_cast<sockaddr *>(&a), sizeof a);
        for (size_t i = 0; i < r.address.size(); i++)
            recv(r.fd, &byte, 1, 0);
        for (auto &a : r.address)
            sendto(r.fd, &byte, 1, 0, reinterpret_cast<sockaddr *>(&a), sizeof a);
        return;
    }
    for (int fd : r.slaves)
        send_all(fd, record, kRecordBytes);
    for (int fd : r.slaves)
        recv_all(fd, &byte, 1);
    for (int fd : r.slaves)
        send_all(fd, &byte, 1);
}

int raw_connect(bool udp, int port, int id)
{
    sockaddr_in master{};
    master.sin_family = AF_INET;
    master.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    master.sin_port = htons(static_cast<uint16_t>(port));
    int one = 1;
    int fd = socket(AF_INET, udp ? SOCK_DGRAM : SOCK_STREAM, 0);
    if (!udp)
        setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    while (connect(fd, reinterpret_cast<sockaddr *>(&master), sizeof master) != 0)
        usleep(10000);
    int32_t who = id;
    send_all(fd, &who, sizeof who);
    return fd;
}

// One raw frame on a slave; false at the master's end.
bool raw_slave_frame(bool udp, int fd)
{
    char record[kRecordBytes];
    char byte;
    if (udp) {
        if (recv(fd, record, sizeof record, 0) != kRecordBytes)
            return false;
        send(fd, "x", 1, 0);
        recv(fd, &byte, 1, 0);
        return true;
    }
    ssize_t k = recv(fd, record, 1, MSG_WAITALL);
    if (k <= 0)
        return false;
    recv_all(fd, record + 1, kRecordBytes - 1);
    send_all(fd, "x", 1);
    recv_all(fd, &byte, 1);
    return true;
}

// A slave's raw thread; notes its CPU time and frames when the master ends.
void raw_slave(bool udp, int port, int id, double *cpu_us, long *frames)
{
    int fd = raw_connect(udp, port, id);
    const double cpu0 = threadCpuMicros();
    while (raw_slave_frame(udp, fd))
        ++*frames;
    *cpu_us = threadCpuMicros() - cpu0;
}

bool loopback_up()
{
    int fd = socket(AF_INET, SOCK_DGRAM, 0);
    ifreq request{};
    std::strncpy(request.ifr_name, "lo", IFNAMSIZ - 1);
    bool ok = ioctl(fd, SIOCGIFFLAGS, &request) == 0;
    request.ifr_flags |= IFF_UP | IFF_RUNNING;
    ok = ok && ioctl(fd, SIOCSIFFLAGS, &request) == 0;
    close(fd);
    return ok;
}

// --- the nodes ------------------------------------------------------------

// Master: 1 = distribution frames, 2 = stop. The side that waits for the
// other's block sleeps on the condition: a waiter that spins or wakes on a
// timer takes a core from the block being measured.
std::mutex phase_lock;
std::condition_variable phase_changed;
int phase = 0;

void set_phase(int value)
{
    {
        std::lock_guard<std::mutex> hold(phase_lock);
        phase = value;
    }
    phase_changed.notify_all();
}

int await_phase_other_than(int value)
{
    std::unique_lock<std::mutex> hold(phase_lock);
    phase_changed.wait(hold, [value] { return phase != value; });
    return phase;
}

bool same_threads()
{
    const char *same = getenv("DISTRIB_BENCH_SAME_THREADS");
    return same && std::strcmp(same, "1") == 0;
}

// The device whose frame snapshot marks a block's last frame record.
constexpr ZOZODevice kRawBlockMark = ZOZO_F12KEY;

// The raw side when it runs on the display thread (same_threads()): the
// master's sockets and where its times go, or a slave's socket.
struct RawOnDisplay {
    Raw *master = nullptr;
    std::vector<double> *times = nullptr;
    double *cpu_us = nullptr;
    bool udp = false;
    int slave_fd = -1;
};

void display_stand_in(int frames_per_block, std::vector<double> *times, RawOnDisplay raw)
{
    ZOZOSetUniqueIndex(0);
    ZOZOSetProcessType(ZOZO_DISPLAY_PROCESS);
    ZOZODistribOpenFrameChannel();
    ZOZODistribStartFrames();
    const bool master = ZOZODistribMaster();
    // CPU time is read per block, not per frame: a read of the thread's CPU
    // clock is a system call, which a slave would otherwise make on its
    // exchange's path and the raw slave thread not at all.
    const double start_cpu = threadCpuMicros();
    double block_cpu = start_cpu, raw_cpu = 0;
    for (;;) {
        if (master) {
            if (await_phase_other_than(0) == 2)
                ZOZOSetQuit(1);
        }
        if (master && static_cast<int>(times->size()) % frames_per_block == 0)
            block_cpu = threadCpuMicros();
        const bool marks =
            master && raw.master &&
            static_cast<int>(times->size()) % frames_per_block == frames_per_block - 1;
        if (marks)
            __atomic_store_n(&ZOZOdev[kRawBlockMark], 1, __ATOMIC_RELAXED);
        // Every node counts the same exchanges, so all time the same blocks.
        const bool timed = timed_block(static_cast<size_t>(exchanges), frames_per_block);
        zozo::distrib::g_timeExchangePhases.store(timed, std::memory_order_relaxed);
        auto t0 = Clock::now();
        int leave = ZOZODistribExchangeFrame(ZOZOptr);
        if (marks)
            __atomic_store_n(&ZOZOdev[kRawBlockMark], 0, __ATOMIC_RELAXED);
        exchanges++;
        if (master && !leave)
            times->push_back(micros(Clock::now() - t0));
        if (!leave && timed)
            for (int i = 0; i < zozo::distrib::kExchangePhases; i++)
                phase_us[i].push_back(zozo::distrib::g_lastExchange.micros[i]);
        const auto end0 = timed ? Clock::now() : Clock::time_point{};
        ZOZOCommonDisplayUpdate(ZOZOptr);
        ZOZODistribSaveFrameData(ZOZOptr);
        if (timed)
            frame_end_us.push_back(micros(Clock::now() - end0));
        if (leave) {
            if (!master)
                exchange_cpu_us = threadCpuMicros() - start_cpu - raw_cpu;
            return;
        }
        const bool block_ends = master && static_cast<int>(times->size()) % frames_per_block == 0;
        if (block_ends)
            exchange_cpu_us += threadCpuMicros() - block_cpu;
        if (marks) {
            char record[kRecordBytes] = {};
            const double c0 = threadCpuMicros();
            for (int f = 0; f < frames_per_block; f++) {
                auto r0 = Clock::now();
                raw_master_frame(*raw.master, record);
                raw.times->push_back(micros(Clock::now() - r0));
            }
            *raw.cpu_us += threadCpuMicros() - c0;
        }
        if (!master && raw.slave_fd >= 0 && ZOZOgetbutton(kRawBlockMark)) {
            const double c0 = threadCpuMicros();
            for (int f = 0; f < frames_per_block; f++)
                raw_slave_frame(raw.udp, raw.slave_fd);
            raw_cpu += threadCpuMicros() - c0;
        }
        if (master && static_cast<int>(times->size()) % frames_per_block == 0)
            set_phase(0);
    }
}

void keep_to_one_core(int id)
{
    const char *pin = getenv("DISTRIB_BENCH_PIN");
    if (!pin || std::strcmp(pin, "1") != 0)
        return;
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(id % static_cast<int>(std::thread::hardware_concurrency()), &one);
    sched_setaffinity(0, sizeof one, &one);
}

int run_node(const std::string &transport, int nodes, int id, int base, int frames, int blocks)
{
    keep_to_one_core(id);
    std::string all = defaults(transport, nodes, id, base);
    std::vector<char *> lines = lines_of(all);
    if (!freopen("/dev/null", "w", stderr))
        return 1;
    ZOZOConfigure(nullptr, nullptr, lines.data());
    void *small = ZOZOAllocDisplayDataByID(1, kSmallPass);
    void *large = ZOZOAllocDisplayDataByID(2, kLargePass);
    const bool udp = transport == "udp"; // the raw exchange of scramnet is TCP's
    Raw r;
    if (id == 0)
        r = raw_bind(udp, base + kRawPortOffset);
    ZOZODistribInit(ZOZOptr);
    if (id != 0) {
        std::thread raw;
        double raw_cpu_us = 0;
        long raw_frames = 0;
        RawOnDisplay on_display;
        if (same_threads()) {
            on_display.udp = udp;
            on_display.slave_fd = raw_connect(udp, base + kRawPortOffset, id);
        } else {
            raw = std::thread(raw_slave, udp, base + kRawPortOffset, id, &raw_cpu_us, &raw_frames);
        }
        std::vector<double> unused;
        display_stand_in(frames, &unused, on_display);
        // The raw thread ends with the master's sockets, after the master's
        // lines; this slave's line comes after it.
        if (raw.joinable())
            raw.join();
        char raw_cpu[64] = "";
        if (raw_frames > 0)
            std::snprintf(raw_cpu, sizeof raw_cpu, "; raw thread CPU %.1f us per frame",
                          raw_cpu_us / static_cast<double>(raw_frames));
        printf("|   %s slave %d | | display thread CPU %.1f us per frame (%d frames)%s; phases p50 "
               "us record / display data / barrier: %s; frame end p50 %.1f us |\n",
               transport.c_str(), id, exchanges ? exchange_cpu_us / exchanges : 0.0, exchanges,
               raw_cpu, phase_medians(3).c_str(), percentile(frame_end_us, 0.5));
        fflush(stdout);
        ZOZODistribExit(ZOZOptr);
        _exit(0);
    }
    raw_accept(r, nodes - 1);
    std::vector<double> distrib, raw;
    double raw_cpu_us = 0;
    RawOnDisplay on_display;
    if (same_threads()) {
        on_display.master = &r;
        on_display.times = &raw;
        on_display.cpu_us = &raw_cpu_us;
    }
    std::thread display(display_stand_in, frames, &distrib, on_display);
    char record[kRecordBytes] = {};
    for (int b = 0; b < blocks; b++) {
        set_phase(1);
        await_phase_other_than(1);
        const double cpu0 = threadCpuMicros();
        for (int f = 0; f < frames && !same_threads(); f++) {
            auto t0 = Clock::now();
            raw_master_frame(r, record);
            raw.push_back(micros(Clock::now() - t0));
        }
        raw_cpu_us += threadCpuMicros() - cpu0;
    }
    // Display data, while the frames stand still.
    std::vector<double> small_pass, large_pass;
    for (int i = 0; i < 200; i++) {
        auto t0 = Clock::now();
        ZOZOPassDisplayData(small, 0);
        small_pass.push_back(micros(Clock::now() - t0));
    }
    for (int i = 0; i < 10; i++) {
        auto t0 = Clock::now();
        ZOZOPassDisplayData(large, 0);
        large_pass.push_back(micros(Clock::now() - t0));
    }
    set_phase(2);
    display.join();
    const std::vector<double> distrib_untimed = untimed(distrib, frames);
    const std::vector<double> raw_untimed = untimed(raw, frames);
    double d50 = percentile(distrib_untimed, 0.5), r50 = percentile(raw_untimed, 0.5);
    double large50 = percentile(large_pass, 0.5);
    printf("| %s | %d | %7.1f | %7.1f | %7.1f | %7.1f | %4.2f | %7.1f | %7.0f | %6.1f |\n",
           transport.c_str(), nodes - 1, d50, percentile(distrib_untimed, 0.99), r50,
           percentile(raw_untimed, 0.99), r50 > 0 ? d50 / r50 : 0.0, percentile(small_pass, 0.5),
           large50 > 0 ? kLargePass / large50 : 0.0, exchanges ? exchange_cpu_us / exchanges : 0.0);
    printf("|   %s master phases p50 us: display data / fill / send / arrivals / release: %s; "
           "frame end p50 %.1f us; raw master CPU %.1f us/frame |\n",
           transport.c_str(), phase_medians(5).c_str(), percentile(frame_end_us, 0.5),
           raw.empty() ? 0.0 : raw_cpu_us / static_cast<double>(raw.size()));
    // Per block: where the scheduler puts a pair of threads, on one core or
    // on two, tends to hold for a whole block, so a block's exchange is fast
    // or slow as a whole; these show which blocks of either exchange were.
    std::string per_block;
    auto block_p50 = [frames](const std::vector<double> &v, int b) {
        const size_t from = static_cast<size_t>(b) * static_cast<size_t>(frames);
        if (from >= v.size())
            return 0.0;
        const size_t to = std::min(v.size(), from + static_cast<size_t>(frames));
        return percentile(std::vector<double>(v.begin() + static_cast<long>(from),
                                              v.begin() + static_cast<long>(to)),
                          0.5);
    };
    for (int b = 0; b < blocks; b++) {
        char one[48];
        std::snprintf(one, sizeof one, "%s%.1f%s / %.1f", b ? ", " : "", block_p50(distrib, b),
                      b % 2 ? " (timed)" : "", block_p50(raw, b));
        per_block += one;
    }
    printf("|   %s per block p50 us, runtime / raw: %s |\n", transport.c_str(), per_block.c_str());
    fflush(stdout);
    // The slaves' raw threads end when their socket does.
    for (int fd : r.slaves)
        close(fd);
    if (udp)
        for (auto &a : r.address)
            sendto(r.fd, "", 0, 0, reinterpret_cast<sockaddr *>(&a), sizeof a);
    ZOZODistribExit(ZOZOptr);
    _exit(0);
}

int run_cluster(const char *self, const std::string &transport, int slaves, int frames, int blocks)
{
    // A namespace per cluster: the ports of one never meet another's.
    const pid_t bench = getpid();
    pid_t leader = fork();
    if (leader == 0) {
        // The cluster goes with the benchmark, however that ends (also
        // when it ended before this line).
        prctl(PR_SET_PDEATHSIG, SIGTERM);
        if (getppid() != bench)
            _exit(1);
        const pid_t self_leader = getpid();
        int base = 7400;
        if (unshare(CLONE_NEWNET) != 0 || !loopback_up())
            base = 20000 + (getpid() % 200) * 100;
        std::vector<pid_t> nodes;
        for (int id = slaves; id >= 0; id--) { // slaves first: they wait for the master
            pid_t pid = fork();
            if (pid == 0) {
                prctl(PR_SET_PDEATHSIG, SIGTERM);
                if (getppid() != self_leader)
                    _exit(1);
                execl(self, self, "node", transport.c_str(), std::to_string(slaves + 1).c_str(),
                      std::to_string(id).c_str(), std::to_string(base).c_str(),
                      std::to_string(frames).c_str(), std::to_string(blocks).c_str(),
                      static_cast<char *>(nullptr));
                _exit(127);
            }
            nodes.push_back(pid);
        }
        // A node that fails ends the cluster's run: the others may wait for
        // it at start-up, which has no deadline (it follows the slowest node).
        int worst = 0;
        while (!nodes.empty()) {
            int status = 0;
            const pid_t ended = waitpid(-1, &status, 0);
            if (ended < 0)
                break;
            nodes.erase(std::remove(nodes.begin(), nodes.end(), ended), nodes.end());
            if (WIFEXITED(status) && WEXITSTATUS(status) == 0)
                continue;
            for (pid_t pid : nodes) // still running: not reaped yet
                kill(pid, SIGTERM);
            if (!worst)
                fprintf(stderr, "distrib_bench: node process %d failed (%s %d); ended the others\n",
                        static_cast<int>(ended), WIFEXITED(status) ? "status" : "signal",
                        WIFEXITED(status) ? WEXITSTATUS(status) : WTERMSIG(status));
            worst = 1;
        }
        _exit(worst);
    }
    int status = 0;
    waitpid(leader, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 1;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc >= 8 && std::strcmp(argv[1], "node") == 0)
        return run_node(argv[2], atoi(argv[3]), atoi(argv[4]), atoi(argv[5]), atoi(argv[6]),
                        atoi(argv[7]));
    int frames = argc > 1 ? atoi(argv[1]) : 500;
    int blocks = argc > 2 ? atoi(argv[2]) : 10;
    double load[1] = {0};
    getloadavg(load, 1);
    const char *pin = getenv("DISTRIB_BENCH_PIN");
    printf("distribution per frame on loopback, %d blocks of %d frames (p50 and p99 from the "
           "blocks whose phases are not timed); load %.2f%s%s\n",
           blocks, frames, load[0],
           pin && std::strcmp(pin, "1") == 0 ? "; each node kept to one core" : "",
           same_threads() ? "; raw exchange on the display threads" : "");
    fflush(stdout);
    if (system("uptime") != 0)
        printf("(no uptime)\n");
    printf("| transport | slaves | distrib p50 us | distrib p99 us | raw p50 us | raw p99 us | "
           "p50 ratio | 1 KB pass p50 us | 1 MB pass MB/s per slave | master CPU us/frame |\n");
    printf("|---|---:|---:|---:|---:|---:|---:|---:|---:|---:|\n");
    fflush(stdout);
    int failed = 0;
    for (const char *transport : {"tcp", "udp", "scramnet"})
        for (int slaves : {1, 3})
            if (argc <= 3 || std::strcmp(argv[3], transport) == 0)
                failed |= run_cluster(argv[0], transport, slaves, frames, blocks);
    return failed;
}
