// Multicast transport: one UDP socket per channel, each a member of the
// group and sending to the group at its own port. The sockets take address
// reuse, so that several copies on one host can bind the same ports (each
// then receives every packet sent to the group).
#include "net/net_internal.h"

#include <arpa/inet.h>
#include <cstdio>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace zozo::net {

namespace {

// Where each channel sends: the group at the channel's port. Network thread.
sockaddr_in libGroup{}, appGroup{};
// These are kept so that mcastSend can tell the library channel from the application channel by
// its descriptor; mcastClose sets them back to -1.
int libFd = -1, appFd = -1;

int openGroupSocket(in_addr group, int port, int ttl)
{
    int fd = socket(AF_INET, SOCK_DGRAM, 0);
    if (fd < 0) {
        perror("socket");
        return -1;
    }
    const int on = 1;
    // Its result is not checked. It is what lets a second copy on the same host bind the same
    // port.
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in any{};
    any.sin_family = AF_INET;
    // The socket is bound to every local address at the channel's port, so it receives the group's
    // datagrams sent to that port.
    any.sin_addr.s_addr = htonl(INADDR_ANY);
    any.sin_port = htons(static_cast<uint16_t>(port));
    if (bind(fd, reinterpret_cast<sockaddr *>(&any), sizeof any) != 0) {
        perror("bind");
        close(fd);
        return -1;
    }
    const int hops = ttl;
    // The TTL bounds how many router hops outgoing multicast packets may cross.
    if (setsockopt(fd, IPPROTO_IP, IP_MULTICAST_TTL, &hops, sizeof hops) != 0) {
        perror("setsockopt mcast ttl");
        close(fd);
        return -1;
    }
    ip_mreq join{};
    join.imr_multiaddr = group;
    // INADDR_ANY lets the system pick the interface that joins the group.
    join.imr_interface.s_addr = htonl(INADDR_ANY);
    if (setsockopt(fd, IPPROTO_IP, IP_ADD_MEMBERSHIP, &join, sizeof join) != 0) {
        perror("Can't add mcast address");
        close(fd);
        return -1;
    }
    return fd;
}

int mcastSend(int channel, const void *data, int length)
{
    // Any descriptor other than the library one is sent to the application group.
    const sockaddr_in &to = channel == libFd ? libGroup : appGroup;
    ssize_t sent = sendto(channel, data, static_cast<size_t>(length), 0,
                          reinterpret_cast<const sockaddr *>(&to), sizeof to);
    // A failed or short send reports 0 bytes, never a negative error code.
    return sent == length ? length : 0;
}

int mcastReceive(int channel, void *buffer, int size)
{
    // The sender's address is not wanted here, so from is null.
    return receiveDatagram("ZOZONetMcastReceive", channel, buffer, size, nullptr);
}

} // namespace

bool mcastInit(ZOZO_CONFIG_ST *config, _ZOZOnetdata *net)
{
    if (!config->NetworkAddr) {
        ZOZOFPrintf(
            stderr,
            "VURE ERROR (ZOZONetMcastInit): NetworkAddr was not specified in configuration\n");
        return false;
    }
    in_addr group{};
    // IN_MULTICAST expects host byte order, hence the ntohl, and inet_aton returns 0 on text it
    // cannot parse.
    if (inet_aton(config->NetworkAddr, &group) == 0 || !IN_MULTICAST(ntohl(group.s_addr))) {
        ZOZOFPrintf(stderr,
                    "VURE ERROR (ZOZONetMcastInit): NetworkAddr \"%s\" is not a multicast group\n",
                    config->NetworkAddr);
        return false;
    }
    // Equal ports would give both channels the same port. The app port moves up by one and is
    // written back into config, so later readers of NetworkAppPort see the new value; for example,
    // 5000 and 5000 become 5000 and 5001.
    if (config->NetworkPort == config->NetworkAppPort) {
        ZOZOFPrintf(stderr, "VURE ERROR (ZOZONetMcastInit): lib port & app port are the same\n");
        if (config->NetworkPort >= 65535) {
            // Port 65536 does not exist: cut to 16 bits it would be port 0.
            ZOZOFPrintf(stderr, "\tthe app port cannot move past 65535: give networkappport "
                                "a port of its own\n");
            return false;
        }
        config->NetworkAppPort = config->NetworkPort + 1;
        ZOZOFPrintf(stderr, "\tChanging app port to %d\n", config->NetworkAppPort);
    }
    libFd = openGroupSocket(group, config->NetworkPort, config->NetworkTTL);
    if (libFd < 0) {
        ZOZOFPrintf(stderr, "VURE ERROR (ZOZONetMcastInit): failed to get lib socket\n");
        return false;
    }
    appFd = openGroupSocket(group, config->NetworkAppPort, config->NetworkTTL);
    if (appFd < 0) {
        ZOZOFPrintf(stderr, "VURE ERROR (ZOZONetMcastInit): failed to get app socket\n");
        // The library socket is closed so that a failed init leaves no socket open.
        close(libFd);
        libFd = -1;
        return false;
    }
    // Both destinations share the family and the group address and differ only in port.
    for (sockaddr_in *to : {&libGroup, &appGroup}) {
        *to = sockaddr_in{};
        to->sin_family = AF_INET;
        to->sin_addr = group;
    }
    libGroup.sin_port = htons(static_cast<uint16_t>(config->NetworkPort));
    appGroup.sin_port = htons(static_cast<uint16_t>(config->NetworkAppPort));
    // From here on, the network thread sends and receives through these functions and descriptors.
    net->send = mcastSend;
    net->receive = mcastReceive;
    net->libChannel = libFd;
    net->appChannel = appFd;
    return true;
}

void mcastClose(_ZOZOnetdata *net)
{
    if (net->libChannel >= 0)
        close(net->libChannel);
    if (net->appChannel >= 0)
        close(net->appChannel);
    net->libChannel = net->appChannel = -1;
    // Resetting the module copies as well keeps mcastSend from matching a reused descriptor to the
    // library group.
    libFd = appFd = -1;
}

} // namespace zozo::net
