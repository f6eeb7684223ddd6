// Latency from ZOZONetSend on one copy to the application-data callback on
// another, through multicast, the TCP relay and the UDP relay, with and
// without NetworkCPUHog, against raw UDP datagrams of the same size sent over
// loopback in the same run. Every copy is a process of its own in a network
// namespace this program makes (nothing leaves the machine); the sender puts
// its CLOCK_MONOTONIC reading in the packet and the receiver's callback
// subtracts it from its own (one clock for the whole machine).
//
//   net_latency_bench [packets]        (as root; default 200 packets per case)
#include "net_session.h"
#include "test_defaults.h"
#include "zozo_ogl.h"

#include <algorithm>
#include <arpa/inet.h>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <netinet/in.h>
#include <sstream>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

// With the default 200 packets, each case spends about 4 s sending, and the header line in main
// prints this gap as 20 ms.
constexpr useconds_t kGapUs = 20000; // between packets: latency, not throughput

int64_t nowNs()
{
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    // Seconds and nanoseconds are folded into one signed count, so 1 s plus 250 ns gives
    // 1000000250.
    return static_cast<int64_t>(t.tv_sec) * 1000000000 + t.tv_nsec;
}

// Sixteen bytes go out as application data; the receiver reads only sentNs, and number carries the
// sender's index k.
struct Payload {
    int64_t sentNs;
    int64_t number;
};

struct Stats {
    size_t n = 0;
    double median = 0, p90 = 0;
};

// The vector is taken by value, so sorting leaves the caller's samples alone; for 200 samples the
// median is index 100 and p90 is index 180, and one sample gives index 0 for both.
Stats stats(std::vector<double> us)
{
    Stats s;
    s.n = us.size();
    if (us.empty())
        return s;
    std::sort(us.begin(), us.end());
    s.median = us[us.size() / 2];
    s.p90 = us[us.size() * 9 / 10];
    return s;
}

// ---------------------------------------------------------------- a copy

std::vector<double> latencies; // network thread only, until it is read at the end
std::atomic<int> arrived{0};

void onData(void *, void *data, void *length, void *, void *)
{
    // The callback gets the length as a pointer-sized integer, and anything shorter than a Payload
    // is ignored rather than counted.
    if (reinterpret_cast<intptr_t>(length) < static_cast<intptr_t>(sizeof(Payload)))
        return;
    Payload p;
    // Copying out with memcpy avoids reading a possibly unaligned int64 straight from the packet.
    std::memcpy(&p, data, sizeof p);
    latencies.push_back((nowNs() - p.sentNs) / 1000.0);
    // The main thread polls this counter to stop waiting once every packet has arrived.
    arrived++;
}

int runCopy(const std::string &role, int count)
{
    ZOZOConfigure(nullptr, nullptr, zozotest::testDefaultLines());
    // Only the receiving copy registers the callback, and it does so before ZOZOInit so no early
    // packet is missed.
    if (role == "echo")
        ZOZOAddCallback(ZOZO_NETAPPDATA_CALLBACK, onData, nullptr);
    ZOZOInit();
    // Waits up to 2000 × 10 ms = 20 s for the peer copy to appear.
    for (int i = 0; i < 2000 && ZOZONumUsers < 2; i++)
        usleep(10000);
    if (ZOZONumUsers < 2) {
        // The driver finds no LATENCY line in this output and reports the copy's output instead.
        printf("NOPEER\n");
        fflush(stdout);
        ZOZOExit();
    }
    // The half-second pause lets both copies settle before the first timed packet.
    usleep(500000);
    if (role == "send") {
        for (int k = 0; k < count; k++) {
            Payload p{nowNs(), k};
            ZOZONetSend(&p, sizeof p);
            usleep(kGapUs);
        }
        // The sender lingers so its last packets go out before ZOZOExit.
        usleep(500000);
    } else {
        // The receiver waits up to 30 s for all packets; lost ones just shorten n.
        for (int i = 0; i < 3000 && arrived.load() < count; i++)
            usleep(10000);
        usleep(100000);
        Stats s = stats(latencies);
        // viaRuntime reads this exact layout: count, median, p90.
        printf("LATENCY %zu %.1f %.1f\n", s.n, s.median, s.p90);
        fflush(stdout);
    }
    ZOZOExit();
    return 0;
}

// ---------------------------------------------------------------- the driver

Stats rawUdp(int count)
{
    // Port 7600 on loopback; if bind fails the case reports an empty Stats with n = 0.
    int rx = socket(AF_INET, SOCK_DGRAM, 0), tx = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    at.sin_port = htons(7600);
    if (bind(rx, reinterpret_cast<sockaddr *>(&at), sizeof at) != 0)
        return {};
    timeval wait{2, 0};
    // The 2 s timeout lets the receiver thread give up on lost datagrams so join returns.
    setsockopt(rx, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
    std::vector<double> us;
    std::thread receiver([&] {
        unsigned char packet[64];
        for (int k = 0; k < count; k++) {
            ssize_t n = recv(rx, packet, sizeof packet, 0);
            // Covers both a timeout (−1) and a short datagram.
            if (n < static_cast<ssize_t>(8 + sizeof(Payload)))
                break;
            Payload p;
            std::memcpy(&p, packet + 8, sizeof p);
            us.push_back((nowNs() - p.sentNs) / 1000.0);
        }
    });
    // Eight zero bytes plus the payload make 24 bytes, the size a copy sends.
    unsigned char packet[8 + sizeof(Payload)] = {};
    for (int k = 0; k < count; k++) {
        Payload p{nowNs(), k};
        std::memcpy(packet + 8, &p, sizeof p); // the id and the data, as a copy sends them
        sendto(tx, packet, sizeof packet, 0, reinterpret_cast<sockaddr *>(&at), sizeof at);
        usleep(kGapUs);
    }
    receiver.join();
    close(rx);
    close(tx);
    return stats(us);
}

Stats viaRuntime(const std::string &self, const std::string &via, bool hog, int count)
{
    std::vector<std::unique_ptr<nettest::Site>> sites;
    // Static, so site numbers keep rising across all six cases and never repeat.
    static int nextSite = 1;
    std::unique_ptr<nettest::Process> relay;
    if (via == "udp")
        for (int i = 0; i < 2; i++)
            sites.push_back(std::make_unique<nettest::Site>(nextSite++));
    if (via != "mcast") {
        relay = std::make_unique<nettest::Process>(
            std::vector<std::string>{NET_RELAY, "-q", via, "7400"},
            std::map<std::string, std::string>{});
        // TCP and UDP go through a relay on port 7400, which must announce "relaying" within 20 s;
        // multicast needs none.
        relay->waitForOutput("relaying", 20.0);
    }
    std::unique_ptr<nettest::Process> copies[2];
    for (int i = 0; i < 2; i++) {
        std::string lines = "walls *;trackertype none;controllertype none;networkport 7400;"
                            "networkappport 7401;networkupdateinterval 0.1;network " +
                            via;
        if (via == "mcast")
            lines += ";networkaddress 239.77.0.1;networkttl 1";
        if (via == "tcp")
            lines += ";networktcpserver 127.0.0.1";
        if (via == "udp")
            lines += ";networkudphost " + sites[static_cast<size_t>(i)]->relayAddress();
        if (hog)
            lines += ";networkcpuhog y";
        // Copy 0 receives and prints the result, and copy 1 sends; with UDP each runs inside its
        // own site.
        copies[i] = std::make_unique<nettest::Process>(
            std::vector<std::string>{self, "copy", i == 0 ? "echo" : "send", std::to_string(count)},
            std::map<std::string, std::string>{{"ZOZO_TEST_DEFAULTS", lines}},
            sites.empty() ? nullptr : sites[static_cast<size_t>(i)].get());
    }
    for (auto &c : copies)
        c->wait(120.0);
    Stats s;
    // If several LATENCY lines appear, the last one wins; substr(8) skips the "LATENCY " tag.
    for (const auto &line : nettest::linesStarting(copies[0]->out(), "LATENCY ")) {
        std::istringstream in(line.substr(8));
        in >> s.n >> s.median >> s.p90;
    }
    if (s.n == 0)
        fprintf(stderr, "%s%s: no result\n%s%s\n", via.c_str(), hog ? " hog" : "",
                copies[0]->out().c_str(), copies[0]->err().c_str());
    return s;
}

} // namespace

int main(int argc, char **argv)
{
    // This is how viaRuntime re-runs this program as a copy.
    if (argc >= 4 && std::string(argv[1]) == "copy")
        return runCopy(argv[2], atoi(argv[3]));
    const int count = argc > 1 ? atoi(argv[1]) : 200;
    std::string why;
    if (!nettest::enterPrivateNetwork(&why)) {
        fprintf(stderr, "net_latency_bench: %s\n", why.c_str());
        return 1;
    }
    char self[4096];
    ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0)
        return 1;
    self[n] = '\0';

    printf("one-way latency, microseconds (%d packets, one every %d ms)\n", count, kGapUs / 1000);
    printf("%-22s %8s %10s %10s\n", "path", "packets", "median", "p90");
    // Raw UDP is measured before and after the six runtime cases, to show drift across the run.
    Stats raw = rawUdp(count);
    printf("%-22s %8zu %10.1f %10.1f\n", "raw udp (loopback)", raw.n, raw.median, raw.p90);
    fflush(stdout);
    // Three paths, each with the CPU hog on and then off.
    for (const char *via : {"mcast", "tcp", "udp"}) {
        for (bool hog : {true, false}) {
            Stats s = viaRuntime(self, via, hog, count);
            std::string name = std::string(via) + (hog ? " cpuhog" : " sleeping");
            printf("%-22s %8zu %10.1f %10.1f\n", name.c_str(), s.n, s.median, s.p90);
            fflush(stdout);
        }
    }
    raw = rawUdp(count);
    printf("%-22s %8zu %10.1f %10.1f\n", "raw udp (again)", raw.n, raw.median, raw.p90);
    return 0;
}
