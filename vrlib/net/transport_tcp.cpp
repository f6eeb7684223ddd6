// TCP transport: two stream connections to the TCP server (a relay that
// passes each packet on to the other copies), one per channel. A stream has
// no packet boundaries of its own: state and exit packets delimit themselves
// and are cut out of the stream by their counts, carrying a partial packet
// over to the next read; application packets travel with a 4-byte length in
// front. A packet is queued whole and written out as the socket takes it, so
// the stream never holds a piece of one followed by another.
#include "core/resolve.h"
#include "net/framing.h"
#include "net/net_internal.h"
#include "net/repeated_warning.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace zozo::net {

namespace {

constexpr size_t kReadChunk = 65536;
constexpr size_t kQueueLimit = 1 << 20; // bytes waiting for a server that does not read
constexpr int kConnectSeconds = 10;

// One connection to the server. Network thread only.
struct Connection {
    int fd = -1;
    int port = 0;
    StreamFramer in;
    std::vector<uint8_t> out; // whole packets not yet taken by the socket
    bool broken = false;
    RepeatedWarning notReading; // packets dropped for a server that does not read
    Connection(Framing framing, size_t maxPacket) : in(framing, maxPacket) {}
};

std::string serverName;
Connection *lib = nullptr;
Connection *app = nullptr;

Connection *connectionOf(int channel)
{
    if (lib && lib->fd == channel)
        return lib;
    if (app && app->fd == channel)
        return app;
    return nullptr;
}

// Connects without blocking, waiting at most kConnectSeconds and giving up
// at once when the runtime is asked to quit: a server that does not answer
// must not keep ZOZOHalt waiting for this thread.
int connectTo(const sockaddr_in &server, int port)
{
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) {
        perror("socket");
        return -1;
    }
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
    sockaddr_in at = server;
    at.sin_port = htons(static_cast<uint16_t>(port));
    int error = 0;
    if (connect(fd, reinterpret_cast<sockaddr *>(&at), sizeof at) != 0) {
        error = errno;
        for (int waited = 0; error == EINPROGRESS && waited < kConnectSeconds * 10; waited++) {
            if (ZOZOQuitRequested())
                break;
            pollfd p{fd, POLLOUT, 0};
            if (poll(&p, 1, 100) > 0) {
                socklen_t len = sizeof error;
                getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &len);
            }
        }
        if (error == EINPROGRESS)
            error = ETIMEDOUT;
    }
    if (error != 0) {
        ZOZOFPrintf(stderr, "VURE ERROR (ZOZONetTCPInit): failed to connect to %s:%d\n",
                    serverName.c_str(), port);
        errno = error;
        perror("connect");
        close(fd);
        return -1;
    }
    const int on = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    return fd;
}

// Writes queued bytes until the socket takes no more.
void flush(Connection *c)
{
    size_t done = 0;
    while (done < c->out.size() && !c->broken) {
        ssize_t n =
            send(c->fd, c->out.data() + done, c->out.size() - done, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) {
            done += static_cast<size_t>(n);
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            break;
        } else {
            perror("send");
            c->broken = true;
        }
    }
    c->out.erase(c->out.begin(), c->out.begin() + static_cast<long>(done));
}

int tcpSend(int channel, const void *data, int length)
{
    Connection *c = connectionOf(channel);
    if (!c || c->broken || length <= 0)
        return 0;
    if (c->out.size() > kQueueLimit) {
        long unsaid = 0;
        switch (c->notReading.note(&unsaid)) {
        case RepeatedWarning::InFull:
            ZOZOFPrintf(stderr,
                        "VURE WARNING (ZOZONetTCPSend): %s:%d is not reading; a packet was "
                        "dropped%s\n",
                        serverName.c_str(), c->port,
                        c->notReading.lastInFull() ? " (more of these are only counted)" : "");
            break;
        case RepeatedWarning::Count:
            ZOZOFPrintf(stderr,
                        "VURE WARNING (ZOZONetTCPSend): %s:%d is not reading; %ld more packets "
                        "dropped\n",
                        serverName.c_str(), c->port, unsaid);
            break;
        case RepeatedWarning::Nothing: break;
        }
        return 0;
    }
    const uint8_t *bytes = static_cast<const uint8_t *>(data);
    if (c == app)
        appendLengthPrefixed(&c->out, bytes, static_cast<size_t>(length));
    else
        c->out.insert(c->out.end(), bytes, bytes + length);
    flush(c);
    return length;
}

int tcpReceive(int channel, void *buffer, int size)
{
    Connection *c = connectionOf(channel);
    if (!c)
        return kReceiveFailed;
    if (c->broken)
        return kReceiveFailed;
    for (;;) {
        switch (c->in.next()) {
        case StreamFramer::Cut::Packet: {
            // The framer's limit is the caller's buffer, so the packet fits.
            const size_t n = std::min(c->in.packetSize(), static_cast<size_t>(size));
            std::copy(c->in.packet(), c->in.packet() + n, static_cast<uint8_t *>(buffer));
            return n == 0 ? kReceiveDropped : static_cast<int>(n);
        }
        case StreamFramer::Cut::Oversized:
            ZOZOFPrintf(stderr,
                        "VURE WARNING (ZOZONetTCPReceive): a packet of %zu bytes from %s:%d is "
                        "longer than the %d-byte buffer and was dropped\n",
                        c->in.announced(), serverName.c_str(), c->port, size);
            return kReceiveDropped;
        case StreamFramer::Cut::Corrupt:
            ZOZOFPrintf(stderr,
                        "VURE ERROR (ZOZONetTCPReceive): unknown packet type from %s:%d; the "
                        "bytes buffered were dropped\n",
                        serverName.c_str(), c->port);
            return kReceiveDropped;
        case StreamFramer::Cut::NeedMore: break;
        }
        ssize_t n = recv(c->fd, c->in.reserve(kReadChunk), kReadChunk, MSG_DONTWAIT);
        if (n > 0) {
            c->in.commit(static_cast<size_t>(n));
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            return kReceiveNothing;
        // A server that dies with data still unread resets the connection
        // instead of closing it: for the user it is the same event.
        if (n == 0 || errno == ECONNRESET)
            ZOZOFPrintf(stderr,
                        "VURE ERROR (ZOZONetTCPReceive): the server %s:%d closed the connection\n",
                        serverName.c_str(), c->port);
        else
            perror("recv");
        c->broken = true;
        return kReceiveFailed;
    }
}

} // namespace

bool tcpInit(ZOZO_CONFIG_ST *config, _ZOZOnetdata *net)
{
    if (!config->NetworkTCPServer) {
        ZOZOFPrintf(
            stderr,
            "VURE ERROR (ZOZONetTCPInit): NetworkTCPServer was not specified in configuration\n");
        return false;
    }
    serverName = config->NetworkTCPServer;
    sockaddr_in server{};
    if (!zozo::resolveIPv4(config->NetworkTCPServer, 0, &server)) {
        ZOZOFPrintf(stderr, "VURE ERROR (ZOZONetTCPInit): failed to get address for \"%s\"\n",
                    config->NetworkTCPServer);
        return false;
    }

    lib = new Connection(Framing::State, kMaxLibPacket);
    app = new Connection(Framing::LengthPrefixed, static_cast<size_t>(net->bufferSize) + kIdBytes);
    lib->port = config->NetworkPort;
    app->port = config->NetworkAppPort;
    lib->fd = connectTo(server, lib->port);
    if (lib->fd >= 0)
        app->fd = connectTo(server, app->port);
    if (lib->fd < 0 || app->fd < 0) {
        tcpClose(net);
        return false;
    }
    net->send = tcpSend;
    net->receive = tcpReceive;
    net->libChannel = lib->fd;
    net->appChannel = app->fd;
    return true;
}

void tcpService(_ZOZOnetdata *, double)
{
    for (Connection *c : {lib, app})
        if (c && !c->out.empty())
            flush(c);
}

void tcpClose(_ZOZOnetdata *net)
{
    for (Connection *c : {lib, app}) {
        if (!c)
            continue;
        if (c->fd >= 0) {
            flush(c); // an exit packet queued last goes out if the socket takes it
            close(c->fd);
        }
        delete c;
    }
    lib = app = nullptr;
    net->libChannel = net->appChannel = -1;
}

} // namespace zozo::net
