// TCP transport.
//
// Socket options: no-delay (a frame is a few small messages), address reuse,
// and a linger of one second so that a closing node neither loses its last
// bytes nor hangs in close. The send buffer is left to the kernel: a fixed
// 32 KB one turns a 1 MB display-data pass on loopback from about a
// millisecond into more than half a second.
//
// The master listens on the channels the runtime opens itself from start-up
// on, so a slave that connects early waits in the backlog instead of being
// refused. Connections are accepted until every slave id 1 .. nodes-1 is
// taken; a connection that announces a bad or taken id, or none in time, is
// closed with a message and the master goes on waiting, so a stray
// connection can neither take a slave's place nor end the cluster.
#include "distrib/tcp_transport.h"

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include "distrib/peer.h"
#include "distrib/peer_io.h"
#include "distrib/sockets.h"
#include "zozo_config.h"

using namespace zozo::distrib;

namespace {

constexpr int kMaxPendingConnections = 16;

// The transport's configuration on this node. Made by init.
struct TcpTransport : TransportState {
    MasterHost master;
};

// One channel: the master's connections by slave id (and its listening
// socket until every slave is in), or a slave's connection to the master.
// Written by the channel's opener (init for the master's early channels),
// then used by one thread at a time.
struct TcpChannel : ChannelState {
    int port = 0;      // base port + slot
    int socket = -1;   // slave: its connection to the master
    int listener = -1; // master: until every slave is in
    int slaveSocket[ZOZO_DISTRIB_MAX_NODES];

    TcpChannel()
    {
        for (int &fd : slaveSocket)
            fd = -1;
    }
};

TcpTransport &transport(_ZOZOdistribdata *d)
{
    return transportState<TcpTransport>(d, ZOZO_DIST_TCP);
}
TcpChannel &state(_ZOZOdistribdata *d, int channel) { return channelState<TcpChannel>(d, channel); }

void set_options(int fd)
{
    int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    linger lingering{1, 1};
    setsockopt(fd, SOL_SOCKET, SO_LINGER, &lingering, sizeof lingering);
    setReceiveSlice(fd);
}

[[noreturn]] void open_failed(const char *headline, const char *call)
{
    endNode(failureText(headline, call, errno));
}

int listen_on(int port, int backlog)
{
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        open_failed("VURE ERROR (ZOZODistribTCPOpen): failed to create socket\n", "socket");
    set_options(fd);
    sockaddr_in any{};
    any.sin_family = AF_INET;
    any.sin_addr.s_addr = htonl(INADDR_ANY);
    any.sin_port = htons(static_cast<uint16_t>(port));
    if (bind(fd, reinterpret_cast<sockaddr *>(&any), sizeof any) != 0) {
        char headline[160];
        std::snprintf(headline, sizeof headline,
                      "VURE ERROR (ZOZODistribTCPOpen): failed to bind master input socket "
                      "(port %d)\n",
                      port);
        open_failed(headline, "bind");
    }
    if (listen(fd, backlog) != 0)
        open_failed("VURE ERROR (ZOZODistribTCPOpen): accept on master input socket failed\n",
                    "listen");
    return fd;
}

int port_of(_ZOZOdistribdata *d, int channel)
{
    return transport(d).master.basePort + slotOf(channel);
}

// The channels the runtime opens with this transport during start-up.
void listen_early(_ZOZOdistribdata *d, int channel)
{
    TcpChannel &ch = state(d, channel);
    if (ch.listener < 0)
        ch.listener = listen_on(port_of(d, channel), d->numNodes);
}

// A connection that has not said who it is yet.
struct Pending {
    int fd;
    std::string name;
    unsigned char id[4];
    int got;
    Deadline deadline;
};

void refuse(Pending &p, int channel, const std::string &why, int still)
{
    ZOZOFPrintf(stderr,
                "VURE WARNING (ZOZODistribTCPOpen): connection from %s on channel %d %s; closed, "
                "still waiting for %d slave node(s)\n",
                p.name.c_str(), channel, why.c_str(), still);
    close(p.fd);
    p.fd = -1;
}

int open_master(_ZOZOdistribdata *d, int channel)
{
    TcpChannel &ch = state(d, channel);
    std::string *peerName = d->channel(channel).peerName;
    ch.port = port_of(d, channel);
    listen_early(d, channel);
    const int slaves = d->numNodes - 1;
    int joined = 0;
    std::vector<Pending> pending;
    StartupWait report("ZOZODistribTCPOpen", [d, &ch, channel] {
        return missingNodes(d->numNodes, [&ch](int id) { return ch.slaveSocket[id] >= 0; }) +
               " to connect to TCP port " + std::to_string(ch.port) + " (channel " +
               std::to_string(channel) + ")";
    });
    while (joined < slaves) {
        pollfd fds[kMaxPendingConnections + 1];
        fds[0] = pollfd{ch.listener, POLLIN, 0};
        Deadline first = Deadline::none();
        for (size_t i = 0; i < pending.size(); i++) {
            fds[i + 1] = pollfd{pending[i].fd, POLLIN, 0};
            if (!first.bounded || pending[i].deadline.at < first.at)
                first = pending[i].deadline;
        }
        Wait w = waitFor(fds, static_cast<int>(pending.size()) + 1, first);
        if (w == Wait::Woken) {
            for (Pending &p : pending)
                close(p.fd);
            return 0;
        }
        if (w == Wait::Ready && (fds[0].revents & POLLIN)) {
            sockaddr_in from{};
            socklen_t length = sizeof from;
            int fd =
                accept4(ch.listener, reinterpret_cast<sockaddr *>(&from), &length, SOCK_CLOEXEC);
            if (fd < 0) {
                if (errno != EINTR && errno != ECONNABORTED && errno != EAGAIN)
                    open_failed(
                        "VURE ERROR (ZOZODistribTCPOpen): accept on master input socket failed\n",
                        "accept");
            } else {
                set_options(fd);
                Pending p{fd, describe(from), {}, 0, Deadline::peer()};
                if (static_cast<int>(pending.size()) >= kMaxPendingConnections)
                    refuse(p, channel, "came while too many others were still silent",
                           slaves - joined);
                else
                    pending.push_back(p);
            }
        }
        for (size_t i = 0; w == Wait::Ready && i < pending.size(); i++) {
            Pending &p = pending[i];
            if (!fds[i + 1].revents)
                continue;
            ssize_t n =
                recv(p.fd, p.id + p.got, sizeof p.id - static_cast<size_t>(p.got), MSG_DONTWAIT);
            if (n < 0 && (errno == EINTR || errno == EAGAIN))
                continue;
            if (n <= 0) {
                int e = n < 0 ? errno : 0;
                std::string text = "VURE ERROR (ZOZODistribTCPOpen): read master input socket "
                                   "failed\n";
                if (e)
                    text += std::string("recv: ") + std::strerror(e) + "\n";
                ZOZOFPrintf(stderr, "%s", text.c_str());
                refuse(p, channel, "ended before it sent a node id", slaves - joined);
                continue;
            }
            p.got += static_cast<int>(n);
            if (p.got < 4)
                continue;
            int32_t id;
            std::memcpy(&id, p.id, sizeof id);
            if (id < 1 || id >= d->numNodes) {
                refuse(p, channel,
                       "announced node id " + std::to_string(id) + " (slaves are 1 .. " +
                           std::to_string(d->numNodes - 1) + ")",
                       slaves - joined);
            } else if (ch.slaveSocket[id] >= 0) {
                refuse(p, channel,
                       "announced node id " + std::to_string(id) + ", which " + peerName[id] +
                           " has taken",
                       slaves - joined);
            } else {
                ch.slaveSocket[id] = p.fd;
                peerName[id] = p.name;
                p.fd = -1;
                joined++;
                report.progress();
            }
        }
        for (Pending &p : pending)
            if (p.fd >= 0 && p.deadline.passed())
                refuse(p, channel, "sent no node id within " + timeoutText(), slaves - joined);
        std::vector<Pending> still;
        for (const Pending &p : pending)
            if (p.fd >= 0)
                still.push_back(p);
        pending.swap(still);
    }
    for (Pending &p : pending)
        close(p.fd);
    close(ch.listener);
    ch.listener = -1;
    return 1;
}

bool retryable(int error)
{
    return error == ECONNREFUSED || error == ETIMEDOUT || error == EHOSTUNREACH ||
           error == ENETUNREACH || error == ECONNRESET || error == EINTR;
}

int send_all(int fd, const void *data, int length, const char *function, int channel, int node,
             const char *headline);

int open_slave(_ZOZOdistribdata *d, int channel)
{
    TcpChannel &ch = state(d, channel);
    ch.port = port_of(d, channel);
    const MasterHost &host = transport(d).master;
    for (;;) {
        if (ZOZOQuitRequested())
            return 0;
        sockaddr_in master = host.resolve("ZOZODistribTCPOpen", ch.port);
        int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0)
            open_failed("VURE ERROR (ZOZODistribTCPOpen): failed to create slave node socket\n",
                        "socket");
        set_options(fd);
        if (connect(fd, reinterpret_cast<sockaddr *>(&master), sizeof master) == 0) {
            ch.socket = fd;
            d->channel(channel).peerName[kMasterNode] = describe(master);
            break;
        }
        int e = errno;
        // A socket whose connection failed is closed before the next try.
        close(fd);
        if (!retryable(e)) {
            char headline[512];
            std::snprintf(headline, sizeof headline,
                          "VURE ERROR (ZOZODistribTCPOpen): failed to connect to master node "
                          "(%s:%d)\n",
                          host.shown(), ch.port);
            endNode(failureText(headline, "connect", e));
        }
        ZOZOFPrintf(stderr,
                    "VURE ERROR (ZOZODistribTCPOpen): failed to connect to master node (%s:%d)  "
                    "-  retrying in 1 second\n",
                    host.shown(), ch.port);
        if (!pauseFor(1.0))
            return 0;
    }
    int32_t id = d->nodeID;
    if (!send_all(ch.socket, &id, sizeof id, "ZOZODistribTCPOpen", channel, kMasterNode,
                  "VURE ERROR (ZOZODistribTCPOpen): send slave socket failed\n"))
        return 0;
    return 1;
}

// Sends every byte, waiting for room as long as the peer keeps taking data
// (each pause for room is bounded by the peer timeout).
int send_all(int fd, const void *data, int length, const char *function, int channel, int node,
             const char *headline)
{
    const char *bytes = static_cast<const char *>(data);
    int sent = 0;
    while (sent < length) {
        IoResult r = peerIo(fd, IoWait{POLLOUT, Deadline::peer()}, [&] {
            return send(fd, bytes + sent, static_cast<size_t>(length - sent),
                        MSG_NOSIGNAL | MSG_DONTWAIT);
        });
        if (r.status == Io::Woken)
            return 0;
        if (r.status == Io::TimedOut) {
            peerFailed(function, channel, node, "took no data for " + timeoutText());
            return 0;
        }
        if (r.status == Io::Failed || r.bytes == 0) {
            int e = r.status == Io::Failed ? r.error : EPIPE;
            peerFailed(function, channel, node,
                       std::string("connection lost (") + std::strerror(e) + ")",
                       Report{headline, "send", e});
            return 0;
        }
        sent += static_cast<int>(r.bytes);
    }
    return 1;
}

const char kReadHeadline[] = "VURE ERROR (ZOZODistribTCPRead):  socket failed\n";

// Receives exactly length bytes from one peer; each pause for data is
// bounded by the peer timeout.
int receive_exactly(int fd, void *buffer, int length, int channel, int node)
{
    char *bytes = static_cast<char *>(buffer);
    int got = 0;
    while (got < length) {
        IoResult r = peerRead(
            fd, IoWait{POLLIN, Deadline::peer()},
            [&] { return recv(fd, bytes + got, static_cast<size_t>(length - got), MSG_DONTWAIT); },
            [&] { return recv(fd, bytes + got, static_cast<size_t>(length - got), 0); });
        if (r.status == Io::Woken)
            return 0;
        if (r.status == Io::TimedOut) {
            peerFailed("ZOZODistribTCPRead", channel, node, "no data within " + timeoutText());
            return 0;
        }
        if (r.status == Io::Failed) {
            peerFailed("ZOZODistribTCPRead", channel, node,
                       std::string("connection lost (") + std::strerror(r.error) + ")",
                       Report{kReadHeadline, "recv", r.error});
            return 0;
        }
        if (r.bytes == 0) {
            peerFailed("ZOZODistribTCPRead", channel, node, "connection closed by the peer",
                       Report{kReadHeadline});
            return 0;
        }
        got += static_cast<int>(r.bytes);
    }
    return length;
}

} // namespace

extern "C" {

int ZOZODistribTCPInit(_ZOZOdistribdata *d, int)
{
    ZOZO_CONFIG_ST *config = ZOZOConfig;
    if (!config->DistribTCPMaster)
        ZOZOFPrintf(stderr, "VURE ERROR (ZOZODistribTCPInit): DistribTCPMaster was not "
                            "specified in configuration\n");
    transport(d).master.configure(config->DistribTCPMaster, config->DistribTCPPort);
    zozo::distrib::prepareEarlyChannels(d, ZOZO_DIST_TCP, listen_early);
    return 1;
}

int ZOZODistribTCPOpen(_ZOZOdistribdata *d, int channel)
{
    return d->master() ? open_master(d, channel) : open_slave(d, channel);
}

void ZOZODistribTCPClose(_ZOZOdistribdata *d, int channel)
{
    TcpChannel &ch = state(d, channel);
    for (int &fd : ch.slaveSocket)
        if (fd >= 0) {
            close(fd);
            fd = -1;
        }
    if (ch.socket >= 0) {
        close(ch.socket);
        ch.socket = -1;
    }
    if (ch.listener >= 0) {
        close(ch.listener);
        ch.listener = -1;
    }
}

// Every slave gets the whole buffer. The sends are interleaved, so a slave
// that drains slowly does not hold up the others, and each slave in turn is
// allowed the peer timeout without progress.
int ZOZODistribTCPWriteToSlaves(_ZOZOdistribdata *d, int channel, const void *data, int length)
{
    static const char kHeadline[] =
        "VURE ERROR (ZOZODistribTCPWriteToSlaves): send master socket failed\n";
    TcpChannel &ch = state(d, channel);
    const char *bytes = static_cast<const char *>(data);
    int sent[ZOZO_DISTRIB_MAX_NODES] = {};
    Deadline progress[ZOZO_DISTRIB_MAX_NODES];
    int left = 0;
    for (int id = 1; id < d->numNodes; id++)
        if (ch.slaveSocket[id] >= 0) {
            left++;
            progress[id] = Deadline::peer();
        }
    if (length <= 0)
        return 1;
    while (left > 0) {
        // Try every slave that still needs bytes without waiting first: the
        // usual case is that all of it fits into the socket buffers at once.
        for (int id = 1; id < d->numNodes; id++) {
            int fd = ch.slaveSocket[id];
            if (fd < 0 || sent[id] >= length)
                continue;
            IoResult r = tryOnce([&] {
                return send(fd, bytes + sent[id], static_cast<size_t>(length - sent[id]),
                            MSG_NOSIGNAL | MSG_DONTWAIT);
            });
            if (r.status == Io::WouldBlock)
                continue;
            if (r.status == Io::Failed || r.bytes == 0) {
                int e = r.status == Io::Failed ? r.error : EPIPE;
                peerFailed("ZOZODistribTCPWriteToSlaves", channel, id,
                           std::string("connection lost (") + std::strerror(e) + ")",
                           Report{kHeadline, "send", e});
                return 0;
            }
            sent[id] += static_cast<int>(r.bytes);
            progress[id] = Deadline::peer();
            if (sent[id] >= length)
                left--;
        }
        if (left == 0)
            break;
        pollfd fds[ZOZO_DISTRIB_MAX_NODES];
        int ids[ZOZO_DISTRIB_MAX_NODES];
        int count = 0;
        Deadline first;
        for (int id = 1; id < d->numNodes; id++) {
            if (ch.slaveSocket[id] < 0 || sent[id] >= length)
                continue;
            ids[count] = id;
            fds[count++] = pollfd{ch.slaveSocket[id], POLLOUT, 0};
            if (!first.bounded || progress[id].at < first.at)
                first = progress[id];
        }
        Wait w = waitFor(fds, count, first);
        if (w == Wait::Woken)
            return 0;
        for (int i = 0; w == Wait::TimedOut && i < count; i++)
            if (progress[ids[i]].passed()) {
                peerFailed("ZOZODistribTCPWriteToSlaves", channel, ids[i],
                           "took no data for " + timeoutText());
                return 0;
            }
    }
    return 1;
}

int ZOZODistribTCPWriteToMaster(_ZOZOdistribdata *d, int channel, const void *data, int length)
{
    return send_all(state(d, channel).socket, data, length, "ZOZODistribTCPWriteToMaster", channel,
                    kMasterNode,
                    "VURE ERROR (ZOZODistribTCPWriteToMaster): send slave socket failed\n");
}

int ZOZODistribTCPRead(_ZOZOdistribdata *d, int channel, int node, void *buffer, int length)
{
    TcpChannel &ch = state(d, channel);
    if (length <= 0)
        return 0;
    if (!d->master())
        return receive_exactly(ch.socket, buffer, length, channel, kMasterNode);
    if (node != kAnyNode) {
        if (node < 1 || node >= d->numNodes || ch.slaveSocket[node] < 0)
            return 0;
        return receive_exactly(ch.slaveSocket[node], buffer, length, channel, node);
    }
    // Any slave: the lowest id among those with data.
    pollfd fds[ZOZO_DISTRIB_MAX_NODES];
    int ids[ZOZO_DISTRIB_MAX_NODES];
    int count = 0;
    for (int id = 1; id < d->numNodes; id++)
        if (ch.slaveSocket[id] >= 0) {
            ids[count] = id;
            fds[count++] = pollfd{ch.slaveSocket[id], POLLIN, 0};
        }
    if (count == 0)
        return 0;
    Wait w = waitFor(fds, count, Deadline::peer());
    if (w == Wait::Woken)
        return 0;
    if (w == Wait::TimedOut) {
        peerFailed("ZOZODistribTCPRead", channel, kAnyNode, "no data within " + timeoutText());
        return 0;
    }
    for (int i = 0; i < count; i++)
        if (fds[i].revents)
            return receive_exactly(fds[i].fd, buffer, length, channel, ids[i]);
    return 0;
}

} // extern "C"
