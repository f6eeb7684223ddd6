// What the transports share: the table that picks one by the configuration's
// Network value, and the datagram receive of multicast and UDP.
#include "net/net_internal.h"
#include "net/repeated_warning.h"

#include <cerrno>
#include <cstdio>
#include <netinet/in.h>
#include <sys/socket.h>

namespace zozo::net {

namespace {

const Transport kTransports[] = {
    {ZOZO_NET_MCAST, mcastInit, nullptr, mcastClose},
    {ZOZO_NET_TCP, tcpInit, tcpService, tcpClose},
    {ZOZO_NET_UDP, udpInit, udpService, udpClose},
};

} // namespace

const Transport *findTransport(ZOZOID id)
{
    for (const Transport &t : kTransports)
        if (t.id == id)
            return &t;
    return nullptr;
}

int receiveDatagram(const char *function, int fd, void *buffer, int size, uint32_t *from)
{
    iovec part{buffer, static_cast<size_t>(size)};
    sockaddr_in sender{};
    msghdr message{};
    message.msg_name = &sender;
    message.msg_namelen = sizeof sender;
    message.msg_iov = &part;
    message.msg_iovlen = 1;
    ssize_t got;
    do {
        got = recvmsg(fd, &message, MSG_DONTWAIT);
    } while (got < 0 && errno == EINTR);
    if (got < 0) {
        // ECONNREFUSED: an ICMP answer to an earlier send, not a packet.
        if (errno == EAGAIN || errno == EWOULDBLOCK || errno == ECONNREFUSED)
            return kReceiveNothing;
        perror("recvbroadcast");
        return kReceiveFailed;
    }
    if (from)
        *from = sender.sin_addr.s_addr;
    if (message.msg_flags & MSG_TRUNC) {
        // Network thread only.
        static RepeatedWarning tooLong;
        long unsaid = 0;
        switch (tooLong.note(&unsaid)) {
        case RepeatedWarning::InFull:
            ZOZOFPrintf(stderr,
                        "VURE WARNING (%s): a packet longer than the %d-byte buffer was "
                        "dropped%s\n",
                        function, size,
                        tooLong.lastInFull() ? " (more of these are only counted)" : "");
            break;
        case RepeatedWarning::Count:
            ZOZOFPrintf(stderr,
                        "VURE WARNING (%s): %ld more packets longer than the %d-byte buffer "
                        "dropped\n",
                        function, unsaid, size);
            break;
        case RepeatedWarning::Nothing: break;
        }
        return kReceiveDropped;
    }
    if (got == 0)
        return kReceiveDropped; // an empty datagram carries nothing
    return static_cast<int>(got);
}

} // namespace zozo::net
