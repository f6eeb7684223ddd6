// UDP transport: two datagram sockets bound at the two ports, each sending to
// the UDP host (a relay that passes each packet on to the other copies) at
// the port it is bound to. Only the host is heard: a datagram from anyone
// else is dropped. Every few seconds each socket sends the host an empty
// datagram, so that the relay knows this copy even while it sends nothing
// (in stealth mode, or on the application channel before its first packet).
#include "core/resolve.h"
#include "net/net_internal.h"

#include <arpa/inet.h>
#include <cstdio>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace zozo::net {

namespace {

constexpr double kRegisterInterval = 5.0; // seconds between empty datagrams to the host

// Network thread only.
sockaddr_in libHost{}, appHost{};
int libFd = -1, appFd = -1;
double lastRegistered = -1e9;
bool strangerReported = false;

int openBoundSocket(int port)
{
    int fd = socket(AF_INET, SOCK_DGRAM, 0);
    if (fd < 0) {
        ZOZOFPrintf(stderr, "VURE ERROR (ZOZONetUDPInit): failed to get socket\n");
        perror("socket");
        return -1;
    }
    sockaddr_in any{};
    any.sin_family = AF_INET;
    any.sin_addr.s_addr = htonl(INADDR_ANY);
    any.sin_port = htons(static_cast<uint16_t>(port));
    if (bind(fd, reinterpret_cast<sockaddr *>(&any), sizeof any) != 0) {
        ZOZOFPrintf(stderr, "VURE ERROR (ZOZONetUDPInit): failed to bind to port %d\n", port);
        perror("bind");
        close(fd);
        return -1;
    }
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
    return fd;
}

int udpSend(int channel, const void *data, int length)
{
    const sockaddr_in &to = channel == libFd ? libHost : appHost;
    ssize_t sent = sendto(channel, data, static_cast<size_t>(length), 0,
                          reinterpret_cast<const sockaddr *>(&to), sizeof to);
    return sent == length ? length : 0;
}

int udpReceive(int channel, void *buffer, int size)
{
    uint32_t from = 0;
    int got = receiveDatagram("ZOZONetUDPReceive", channel, buffer, size, &from);
    if (got <= 0 || from == libHost.sin_addr.s_addr)
        return got;
    if (!strangerReported) {
        char text[INET_ADDRSTRLEN] = "?";
        inet_ntop(AF_INET, &from, text, sizeof text);
        ZOZOFPrintf(stderr,
                    "VURE WARNING (ZOZONetUDPReceive): packets from %s ignored: only the "
                    "NetworkUDPHost is heard\n",
                    text);
        strangerReported = true;
    }
    return kReceiveDropped;
}

} // namespace

bool udpInit(ZOZO_CONFIG_ST *config, _ZOZOnetdata *net)
{
    if (!config->NetworkUDPHost) {
        ZOZOFPrintf(
            stderr,
            "VURE ERROR (ZOZONetUDPInit): NetworkUDPHost was not specified in configuration\n");
        return false;
    }
    sockaddr_in resolved{};
    if (!zozo::resolveIPv4(config->NetworkUDPHost, 0, &resolved)) {
        ZOZOFPrintf(stderr, "ERROR: failed to get address for \"%s\"\n", config->NetworkUDPHost);
        return false;
    }
    const in_addr host = resolved.sin_addr;

    libFd = openBoundSocket(config->NetworkPort);
    if (libFd < 0)
        return false;
    appFd = openBoundSocket(config->NetworkAppPort);
    if (appFd < 0) {
        close(libFd);
        libFd = -1;
        return false;
    }
    for (sockaddr_in *to : {&libHost, &appHost}) {
        *to = sockaddr_in{};
        to->sin_family = AF_INET;
        to->sin_addr = host;
    }
    libHost.sin_port = htons(static_cast<uint16_t>(config->NetworkPort));
    appHost.sin_port = htons(static_cast<uint16_t>(config->NetworkAppPort));
    lastRegistered = -1e9;
    net->send = udpSend;
    net->receive = udpReceive;
    net->libChannel = libFd;
    net->appChannel = appFd;
    return true;
}

void udpService(_ZOZOnetdata *net, double now)
{
    if (now - lastRegistered < kRegisterInterval && now >= lastRegistered)
        return;
    lastRegistered = now;
    sendto(libFd, "", 0, 0, reinterpret_cast<const sockaddr *>(&libHost), sizeof libHost);
    sendto(appFd, "", 0, 0, reinterpret_cast<const sockaddr *>(&appHost), sizeof appHost);
}

void udpClose(_ZOZOnetdata *net)
{
    if (libFd >= 0)
        close(libFd);
    if (appFd >= 0)
        close(appFd);
    libFd = appFd = -1;
    net->libChannel = net->appChannel = -1;
}

} // namespace zozo::net
