// netrelay: passes each packet that one copy of a networked program sends on
// a port to every other copy on the same port.
//
//   netrelay tcp <port> [<app port>]    the TCP server (NetworkTCPServer)
//   netrelay udp <port> [<app port>]    the UDP host (NetworkUDPHost)
//
// The application port defaults to port + 1, as NetworkAppPort does.
//
// TCP: copies connect to both ports. The relay cuts each stream into whole
// packets (state and exit packets by their counts, application packets by
// their 4-byte length prefix) and queues each whole on the other copies'
// connections, so packets of different senders never interleave. A copy
// that sends something that is not one of these packets is disconnected.
//
// UDP: a copy is known by its address from its first datagram on either port
// (an empty datagram only announces it) and forgotten after 60 s of silence;
// each datagram goes to every other known copy at the port it came in on.
// Copies therefore need one address each.
#include "net/framing.h"

#include <arpa/inet.h>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <map>
#include <memory>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

using zozo::net::Framing;
using zozo::net::StreamFramer;

namespace {

constexpr size_t kMaxStatePacket = 4096; // the library channel's packet limit
constexpr size_t kMaxAppPacket = 65507;  // an application packet fits a datagram
constexpr size_t kQueueLimit = 4u << 20; // bytes queued for one slow copy
constexpr double kForgetAfter = 60.0;    // seconds of silence before a UDP copy is forgotten
constexpr size_t kDatagram = 65536;

volatile sig_atomic_t stopRequested = 0;
bool quiet = false;

void onSignal(int) { stopRequested = 1; }

double monotonicSeconds()
{
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<double>(t.tv_sec) + t.tv_nsec / 1e9;
}

std::string addressText(uint32_t addr)
{
    char text[INET_ADDRSTRLEN] = "?";
    inet_ntop(AF_INET, &addr, text, sizeof text);
    return text;
}

void say(const char *format, const std::string &a, int b)
{
    if (!quiet) {
        fprintf(stderr, format, a.c_str(), b);
        fflush(stderr);
    }
}

int bound(int type, int port)
{
    int fd = socket(AF_INET, type, 0);
    if (fd < 0) {
        perror("netrelay: socket");
        exit(1);
    }
    const int on = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in any{};
    any.sin_family = AF_INET;
    any.sin_addr.s_addr = htonl(INADDR_ANY);
    any.sin_port = htons(static_cast<uint16_t>(port));
    if (bind(fd, reinterpret_cast<sockaddr *>(&any), sizeof any) != 0) {
        fprintf(stderr, "netrelay: cannot bind port %d: %s\n", port, strerror(errno));
        exit(1);
    }
    return fd;
}

// ---------------------------------------------------------------- TCP relay

struct Client {
    int fd;
    int channel; // 0 = state port, 1 = application port
    std::string name;
    StreamFramer in;
    std::vector<uint8_t> out;
    bool warnedSlow = false;
    Client(int f, int c, std::string n, Framing framing, size_t max)
        : fd(f), channel(c), name(std::move(n)), in(framing, max)
    {
    }
};

void flush(Client &c)
{
    size_t done = 0;
    while (done < c.out.size()) {
        ssize_t n =
            send(c.fd, c.out.data() + done, c.out.size() - done, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0)
            done += static_cast<size_t>(n);
        else if (n < 0 && errno == EINTR)
            continue;
        else
            break; // would block, or the copy is gone (its read side will tell)
    }
    c.out.erase(c.out.begin(), c.out.begin() + static_cast<long>(done));
}

void forward(std::vector<std::unique_ptr<Client>> &clients, const Client &from,
             const uint8_t *packet, size_t size)
{
    for (auto &to : clients) {
        if (to.get() == &from || to->channel != from.channel)
            continue;
        if (to->out.size() > kQueueLimit) {
            if (!to->warnedSlow)
                say("netrelay: %s is not reading; dropping its packets (port channel %d)\n",
                    to->name, to->channel);
            to->warnedSlow = true;
            continue;
        }
        to->warnedSlow = false;
        if (from.channel == 1)
            zozo::net::appendLengthPrefixed(&to->out, packet, size);
        else
            to->out.insert(to->out.end(), packet, packet + size);
        flush(*to);
    }
}

// Reads what a client sent and passes its packets on; false when it is gone.
bool serve(std::vector<std::unique_ptr<Client>> &clients, Client &c)
{
    ssize_t n = recv(c.fd, c.in.reserve(65536), 65536, MSG_DONTWAIT);
    if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) {
        say("netrelay: %s left (channel %d)\n", c.name, c.channel);
        return false;
    }
    if (n < 0)
        return true;
    c.in.commit(static_cast<size_t>(n));
    for (;;) {
        switch (c.in.next()) {
        case StreamFramer::Cut::NeedMore: return true;
        case StreamFramer::Cut::Packet:
            forward(clients, c, c.in.packet(), c.in.packetSize());
            break;
        case StreamFramer::Cut::Oversized:
            say("netrelay: %s sent a packet of %d bytes, larger than allowed; dropped\n", c.name,
                static_cast<int>(c.in.announced()));
            break;
        case StreamFramer::Cut::Corrupt:
            say("netrelay: %s sent a packet of unknown type; disconnected (channel %d)\n", c.name,
                c.channel);
            return false;
        }
    }
}

int relayTcp(int statePort, int appPort)
{
    int listeners[2] = {bound(SOCK_STREAM, statePort), bound(SOCK_STREAM, appPort)};
    for (int fd : listeners)
        if (listen(fd, 64) != 0) {
            perror("netrelay: listen");
            return 1;
        }
    printf("netrelay: relaying tcp on ports %d (state packets) and %d (application packets)\n",
           statePort, appPort);
    fflush(stdout);
    std::vector<std::unique_ptr<Client>> clients;
    while (!stopRequested) {
        std::vector<pollfd> fds;
        for (int fd : listeners)
            fds.push_back({fd, POLLIN, 0});
        for (auto &c : clients)
            fds.push_back({c->fd, static_cast<short>(POLLIN | (c->out.empty() ? 0 : POLLOUT)), 0});
        if (poll(fds.data(), fds.size(), 500) < 0 && errno != EINTR) {
            perror("netrelay: poll");
            return 1;
        }
        for (int i = 0; i < 2; i++) {
            if (!(fds[i].revents & POLLIN))
                continue;
            sockaddr_in peer{};
            socklen_t len = sizeof peer;
            int fd = accept(listeners[i], reinterpret_cast<sockaddr *>(&peer), &len);
            if (fd < 0)
                continue;
            const int on = 1;
            setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
            std::string name =
                addressText(peer.sin_addr.s_addr) + ":" + std::to_string(ntohs(peer.sin_port));
            clients.push_back(std::make_unique<Client>(
                fd, i, name, i == 0 ? Framing::State : Framing::LengthPrefixed,
                i == 0 ? kMaxStatePacket : kMaxAppPacket));
            say("netrelay: %s joined (channel %d)\n", name, i);
        }
        // Clients accepted in this pass are not in fds yet; they are polled next time.
        std::vector<int> gone;
        for (size_t k = 2; k < fds.size(); k++) {
            Client &c = *clients[k - 2];
            if (fds[k].revents & POLLOUT)
                flush(c);
            if ((fds[k].revents & (POLLIN | POLLHUP | POLLERR)) && !serve(clients, c))
                gone.push_back(static_cast<int>(k - 2));
        }
        for (auto it = gone.rbegin(); it != gone.rend(); ++it) {
            close(clients[static_cast<size_t>(*it)]->fd);
            clients.erase(clients.begin() + *it);
        }
    }
    for (auto &c : clients)
        close(c->fd);
    return 0;
}

// ---------------------------------------------------------------- UDP relay

int relayUdp(int statePort, int appPort)
{
    const int ports[2] = {statePort, appPort};
    int sockets[2] = {bound(SOCK_DGRAM, statePort), bound(SOCK_DGRAM, appPort)};
    printf("netrelay: relaying udp on ports %d (state packets) and %d (application packets)\n",
           statePort, appPort);
    fflush(stdout);
    std::map<uint32_t, double> heard; // copy's address -> when it was last heard
    std::vector<uint8_t> datagram(kDatagram);
    while (!stopRequested) {
        pollfd fds[2] = {{sockets[0], POLLIN, 0}, {sockets[1], POLLIN, 0}};
        if (poll(fds, 2, 500) < 0 && errno != EINTR) {
            perror("netrelay: poll");
            return 1;
        }
        const double now = monotonicSeconds();
        for (auto it = heard.begin(); it != heard.end();) {
            if (now - it->second > kForgetAfter) {
                say("netrelay: %s forgotten after %d s of silence\n", addressText(it->first),
                    static_cast<int>(kForgetAfter));
                it = heard.erase(it);
            } else {
                ++it;
            }
        }
        for (int i = 0; i < 2; i++) {
            if (!(fds[i].revents & POLLIN))
                continue;
            for (;;) {
                sockaddr_in from{};
                iovec part{datagram.data(), datagram.size()};
                msghdr message{};
                message.msg_name = &from;
                message.msg_namelen = sizeof from;
                message.msg_iov = &part;
                message.msg_iovlen = 1;
                ssize_t n = recvmsg(sockets[i], &message, MSG_DONTWAIT);
                if (n < 0)
                    break;
                const uint32_t addr = from.sin_addr.s_addr;
                if (heard.find(addr) == heard.end())
                    say("netrelay: %s joined (port %d)\n", addressText(addr), ports[i]);
                heard[addr] = now;
                if (n == 0 || (message.msg_flags & MSG_TRUNC))
                    continue; // an announcement, or too large to pass on whole
                for (const auto &peer : heard) {
                    if (peer.first == addr)
                        continue;
                    sockaddr_in to{};
                    to.sin_family = AF_INET;
                    to.sin_addr.s_addr = peer.first;
                    to.sin_port = htons(static_cast<uint16_t>(ports[i]));
                    sendto(sockets[i], datagram.data(), static_cast<size_t>(n), 0,
                           reinterpret_cast<sockaddr *>(&to), sizeof to);
                }
            }
        }
    }
    return 0;
}

int port(const char *text)
{
    char *end = nullptr;
    long value = strtol(text, &end, 10);
    if (!end || *end != '\0' || value < 1 || value > 65535) {
        fprintf(stderr, "netrelay: \"%s\" is not a port (1..65535)\n", text);
        exit(2);
    }
    return static_cast<int>(value);
}

} // namespace

int main(int argc, char **argv)
{
    std::vector<std::string> args;
    for (int i = 1; i < argc; i++) {
        if (std::string(argv[i]) == "-q")
            quiet = true;
        else
            args.push_back(argv[i]);
    }
    if (args.size() < 2 || args.size() > 3 || (args[0] != "tcp" && args[0] != "udp")) {
        fprintf(stderr, "usage: netrelay [-q] tcp|udp <port> [<application port>]\n");
        return 2;
    }
    const int statePort = port(args[1].c_str());
    const int appPort = args.size() == 3 ? port(args[2].c_str()) : statePort + 1;
    if (appPort == statePort || appPort > 65535) {
        fprintf(stderr, "netrelay: the two ports must differ and be at most 65535\n");
        return 2;
    }
    struct sigaction stop {};
    stop.sa_handler = onSignal;
    sigaction(SIGTERM, &stop, nullptr);
    sigaction(SIGINT, &stop, nullptr);
    signal(SIGPIPE, SIG_IGN);
    return args[0] == "tcp" ? relayTcp(statePort, appPort) : relayUdp(statePort, appPort);
}
