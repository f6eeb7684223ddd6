// UDP transport.
//
// Nothing that arrives is trusted: a slave's socket is connected to the
// master's address, so the kernel drops anything else; the master keeps the
// address of each registered slave and ignores datagrams from any other.
// The master answers each slave from the address that slave sent to (a
// master named by a second address of its machine, such as 127.0.1.1, would
// otherwise answer from its first one, which the slave's socket drops).
// Every datagram's real length is checked against what the reader asked for,
// so a datagram cut short by a small buffer is an error, never silently
// shorter data.
//
// The id handshake is answered: the master answers each slave's id with an
// empty datagram, and a slave sends its id again every second until an
// answer comes (the master may not be up yet, or a datagram may be lost).
// Empty datagrams carry no data, so an answer is never mistaken for data
// (a 4-byte datagram may be data that happens to equal the id). Once it has
// its answer, the slave sends one empty datagram back: until that arrives
// the master takes a 4-byte datagram equal to the slave's id for a copy of
// the id (answered again, and otherwise ignored); afterwards it is data.
//
// A slave waiting for the master without a deadline (its administration
// thread between display-data passes) sends the master nothing: the master
// reads that channel only while it passes display data, and anything sent
// meanwhile would pile up in its socket until later datagrams are dropped. A
// master that dies is seen by the frame exchange instead.
//
// Writes longer than one piece go out as several datagrams of at most
// kPieceBytes; a reader receives one datagram per read, so readers of long
// data ask for the bytes still missing until all have come (as the display
// data receiver does). A piece the network refuses as too large is reported,
// never dropped. The transport has no resend of its own: a lost datagram
// shows as a peer that sends nothing within the peer timeout.
//
// With IP_RECVERR the master learns at once that a slave's port has closed
// (its process died): the next operation on the socket fails and the error
// queue names the address the failed datagram went to.
#include "distrib/udp_transport.h"

#include <algorithm>
#include <arpa/inet.h>
#include <array>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <linux/errqueue.h>
#include <netinet/ip.h>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

#include "distrib/peer.h"
#include "distrib/peer_io.h"
#include "distrib/sockets.h"
#include "zozo_config.h"

using namespace zozo::distrib;

namespace {

constexpr int kPieceBytes = 32768;
constexpr int kDatagramMax = 65536;
constexpr size_t kMaxWaitingDatagrams = 16;
// Room for a long display-data pass queued in the kernel while the receiving
// thread catches up (the kernel caps it at its limit without privileges).
constexpr int kReceiveBufferBytes = 8 << 20;
constexpr int kMaxStrangerWarnings = 5;

// Per thread: each channel is read by one thread at a time.
thread_local unsigned char scratch[kDatagramMax];

// The transport's configuration on this node. Made by init.
struct UdpTransport : TransportState {
    MasterHost master;
};

// The datagrams that arrived from one node while the master was reading
// another's (UDP keeps them in order, per node), and a slave's first data
// that came with the master's answer. The master's barrier queues a byte of
// some slave in most frames, so the queue is a ring of buffers that keep
// their room: a small datagram costs no allocation after the first. A
// buffer that took a long one (a display-data piece) gives its room back.
class WaitingDatagrams {
  public:
    bool empty() const { return count_ == 0; }
    bool full() const { return count_ == slots_.size(); }
    void push(const unsigned char *bytes, size_t n)
    {
        slots_[(first_ + count_) % slots_.size()].assign(bytes, bytes + n);
        ++count_;
    }
    const std::vector<unsigned char> &front() const { return slots_[first_]; }
    void pop()
    {
        std::vector<unsigned char> &taken = slots_[first_];
        if (taken.capacity() > kKeptRoom)
            std::vector<unsigned char>().swap(taken);
        first_ = (first_ + 1) % slots_.size();
        --count_;
    }
    void clear()
    {
        while (!empty())
            pop();
    }

  private:
    static constexpr size_t kKeptRoom = 256;
    std::array<std::vector<unsigned char>, kMaxWaitingDatagrams> slots_;
    size_t first_ = 0;
    size_t count_ = 0;
};

// One channel: the bound socket and what the master knows of each slave, or
// a slave's socket connected to the master. Written by the channel's opener
// (init for the master's early channels), then used by the one thread that
// reads or writes the channel at a time.
struct UdpChannel : ChannelState {
    int port = 0;    // base port + slot (the master's)
    int socket = -1; // master: bound to port; slave: connected to the master
    sockaddr_in address[ZOZO_DISTRIB_MAX_NODES] = {}; // by node id (0 = the master)
    bool known[ZOZO_DISTRIB_MAX_NODES] = {};          // master: address registered
    in_addr replyFrom[ZOZO_DISTRIB_MAX_NODES] = {};   // master: the address each slave sent to
    bool confirmed[ZOZO_DISTRIB_MAX_NODES] = {};      // master: the slave has heard our answer
    WaitingDatagrams waiting[ZOZO_DISTRIB_MAX_NODES];
    // When the master last answered each slave's id: a slave that has not
    // heard the answer sends its id again after a second, so ids that
    // arrive sooner are copies queued while the master was not reading (a
    // slave started before it), and are not answered again. Each answer the
    // slave does not wait for any more arrives in one of its later reads.
    Clock::time_point answered[ZOZO_DISTRIB_MAX_NODES] = {};
};

UdpTransport &transport(_ZOZOdistribdata *d)
{
    return transportState<UdpTransport>(d, ZOZO_DIST_UDP);
}
UdpChannel &state(_ZOZOdistribdata *d, int channel) { return channelState<UdpChannel>(d, channel); }

int port_of(_ZOZOdistribdata *d, int channel)
{
    return transport(d).master.basePort + slotOf(channel);
}

[[noreturn]] void bind_failed(int port, const char *call)
{
    char headline[160];
    std::snprintf(headline, sizeof headline,
                  "VURE ERROR (ZOZODistribUDPOpen): failed to bind socket (port %d)\n", port);
    endNode(failureText(headline, call, errno));
}

int make_socket(int port)
{
    int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        bind_failed(port, "socket");
    int size = kReceiveBufferBytes;
    if (setsockopt(fd, SOL_SOCKET, SO_RCVBUFFORCE, &size, sizeof size) != 0)
        setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
    int one = 1;
    setsockopt(fd, IPPROTO_IP, IP_RECVERR, &one, sizeof one);
    setsockopt(fd, IPPROTO_IP, IP_PKTINFO, &one, sizeof one);
    setReceiveSlice(fd);
    sockaddr_in any{};
    any.sin_family = AF_INET;
    any.sin_addr.s_addr = htonl(INADDR_ANY);
    any.sin_port = htons(static_cast<uint16_t>(port));
    if (bind(fd, reinterpret_cast<sockaddr *>(&any), sizeof any) != 0)
        bind_failed(port, "bind");
    return fd;
}

void bind_early(_ZOZOdistribdata *d, int channel)
{
    UdpChannel &ch = state(d, channel);
    if (ch.socket < 0) {
        ch.port = port_of(d, channel);
        ch.socket = make_socket(ch.port);
    }
}

bool same_address(const sockaddr_in &a, const sockaddr_in &b)
{
    return a.sin_addr.s_addr == b.sin_addr.s_addr && a.sin_port == b.sin_port;
}

// One datagram to `to`, leaving from `source` when that is set (the address
// the peer sent to), else from whatever address the route gives.
ssize_t send_from(int fd, const void *bytes, size_t length, const sockaddr_in &to, in_addr source)
{
    iovec io{const_cast<void *>(bytes), length};
    msghdr msg{};
    msg.msg_name = const_cast<sockaddr_in *>(&to);
    msg.msg_namelen = sizeof to;
    msg.msg_iov = &io;
    msg.msg_iovlen = 1;
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(in_pktinfo))] = {};
    if (source.s_addr != 0) {
        msg.msg_control = control;
        msg.msg_controllen = sizeof control;
        cmsghdr *c = CMSG_FIRSTHDR(&msg);
        c->cmsg_level = IPPROTO_IP;
        c->cmsg_type = IP_PKTINFO;
        c->cmsg_len = CMSG_LEN(sizeof(in_pktinfo));
        in_pktinfo info{};
        info.ipi_spec_dst = source;
        std::memcpy(CMSG_DATA(c), &info, sizeof info);
    }
    return sendmsg(fd, &msg, MSG_DONTWAIT);
}

// The address `source` when a datagram to `to` would leave from another one
// unless told, else none: a source given on every send is a control message
// the kernel parses each time, and on most hosts the route picks the same
// address anyway. Connecting a UDP socket sends nothing.
in_addr source_needed(const sockaddr_in &to, in_addr source)
{
    if (source.s_addr == 0)
        return source;
    int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return source;
    sockaddr_in local{};
    socklen_t length = sizeof local;
    const bool same = connect(fd, reinterpret_cast<const sockaddr *>(&to), sizeof to) == 0 &&
                      getsockname(fd, reinterpret_cast<sockaddr *>(&local), &length) == 0 &&
                      local.sin_addr.s_addr == source.s_addr;
    close(fd);
    return same ? in_addr{} : source;
}

// One datagram into scratch, with its sender and the address it was sent to
// (0 when the kernel does not say).
ssize_t receive_from(int fd, sockaddr_in *from, in_addr *sentTo)
{
    iovec io{scratch, sizeof scratch};
    msghdr msg{};
    msg.msg_name = from;
    msg.msg_namelen = sizeof *from;
    msg.msg_iov = &io;
    msg.msg_iovlen = 1;
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(in_pktinfo)) + 64];
    msg.msg_control = control;
    msg.msg_controllen = sizeof control;
    ssize_t n = recvmsg(fd, &msg, MSG_TRUNC | MSG_DONTWAIT);
    *sentTo = in_addr{};
    if (n < 0)
        return n;
    for (cmsghdr *c = CMSG_FIRSTHDR(&msg); c; c = CMSG_NXTHDR(&msg, c))
        if (c->cmsg_level == IPPROTO_IP && c->cmsg_type == IP_PKTINFO) {
            in_pktinfo info;
            std::memcpy(&info, CMSG_DATA(c), sizeof info);
            *sentTo = info.ipi_addr;
        }
    return n;
}

int node_at(const UdpChannel &ch, const sockaddr_in &from, int numNodes)
{
    for (int id = 1; id < numNodes; id++)
        if (ch.known[id] && same_address(ch.address[id], from))
            return id;
    return -1;
}

// The destination of the datagram that failed, from the socket's error
// queue; -1 when there is none or it is no slave of ours.
int failed_node(int fd, const UdpChannel &ch, int numNodes)
{
    int node = -1;
    for (int i = 0; i < 8; i++) {
        sockaddr_in to{};
        char control[512];
        unsigned char byte;
        iovec io{&byte, sizeof byte};
        msghdr msg{};
        msg.msg_name = &to;
        msg.msg_namelen = sizeof to;
        msg.msg_iov = &io;
        msg.msg_iovlen = 1;
        msg.msg_control = control;
        msg.msg_controllen = sizeof control;
        if (recvmsg(fd, &msg, MSG_ERRQUEUE | MSG_DONTWAIT) < 0)
            break;
        int id = node_at(ch, to, numNodes);
        if (id > 0 && node < 0)
            node = id;
    }
    return node;
}

// Empties the socket's error queue (refusals of earlier datagrams).
void drain_errors(int fd)
{
    for (int i = 0; i < 64; i++) {
        char control[512];
        unsigned char byte;
        iovec io{&byte, sizeof byte};
        msghdr msg{};
        msg.msg_iov = &io;
        msg.msg_iovlen = 1;
        msg.msg_control = control;
        msg.msg_controllen = sizeof control;
        if (recvmsg(fd, &msg, MSG_ERRQUEUE | MSG_DONTWAIT) < 0)
            return;
    }
}

double seconds_left(const Deadline &deadline)
{
    return std::chrono::duration<double>(deadline.at - Clock::now()).count();
}

bool unreachable(int error)
{
    return error == ECONNREFUSED || error == EHOSTUNREACH || error == ENETUNREACH;
}

int warnings_about_strangers = 0;

void ignore_stranger(int channel, const sockaddr_in &from, int length)
{
    if (warnings_about_strangers >= kMaxStrangerWarnings)
        return;
    warnings_about_strangers++;
    ZOZOFPrintf(stderr,
                "VURE WARNING (ZOZODistribUDPRead): %d-byte datagram from %s on channel %d, "
                "which is no node of this cluster; ignored\n",
                length, describe(from).c_str(), channel);
}

constexpr std::chrono::milliseconds kAnswerAgainAfter{900};

void answer_id(const UdpChannel &ch, int32_t id)
{
    ssize_t n = send_from(ch.socket, "", 0, ch.address[id], ch.replyFrom[id]);
    (void)n; // a lost answer makes the slave send its id again
}

void answer_again(UdpChannel &ch, int32_t id)
{
    Clock::time_point &last = ch.answered[id];
    if (Clock::now() - last < kAnswerAgainAfter)
        return;
    last = Clock::now();
    answer_id(ch, id);
}

int open_master(_ZOZOdistribdata *d, int channel)
{
    bind_early(d, channel);
    UdpChannel &ch = state(d, channel);
    std::string *peerName = d->channel(channel).peerName;
    const int slaves = d->numNodes - 1;
    ZOZOPrintf("VURE: ZOZODistribUDPOpen(%d) waiting for %d slave nodes\n", slotOf(channel),
               slaves);
    int joined = 0;
    for (int id = 1; id < d->numNodes; id++)
        joined += ch.known[id];
    StartupWait report("ZOZODistribUDPOpen", [d, &ch, channel] {
        return missingNodes(d->numNodes, [&ch](int id) { return ch.known[id]; }) +
               " to send their ids to UDP port " + std::to_string(ch.port) + " (channel " +
               std::to_string(channel) + ")";
    });
    while (joined < slaves) {
        if (waitFor(ch.socket, POLLIN, Deadline::none()) == Wait::Woken)
            return 0;
        sockaddr_in from{};
        in_addr sent_to{};
        ssize_t n = receive_from(ch.socket, &from, &sent_to);
        if (n < 0) {
            if (unreachable(errno))
                failed_node(ch.socket, ch, d->numNodes); // an answer to a sender now gone
            continue;
        }
        if (n == 0) {
            int from_node = node_at(ch, from, d->numNodes);
            if (from_node > 0)
                ch.confirmed[from_node] = true; // it heard our answer
            continue;
        }
        if (n != 4) {
            ZOZOFPrintf(stderr,
                        "VURE WARNING (ZOZODistribUDPOpen): %d-byte datagram from %s on channel "
                        "%d is no node id; ignored\n",
                        static_cast<int>(n), describe(from).c_str(), channel);
            continue;
        }
        int32_t id;
        std::memcpy(&id, scratch, sizeof id);
        if (id < 1 || id >= d->numNodes) {
            ZOZOFPrintf(stderr,
                        "VURE WARNING (ZOZODistribUDPOpen): %s on channel %d announced node id "
                        "%d (slaves are 1 .. %d); ignored, still waiting for %d slave node(s)\n",
                        describe(from).c_str(), channel, id, d->numNodes - 1, slaves - joined);
        } else if (!ch.known[id]) {
            ch.known[id] = true;
            ch.address[id] = from;
            ch.replyFrom[id] = source_needed(from, sent_to);
            peerName[id] = describe(from);
            joined++;
            report.progress();
            ch.answered[id] = Clock::now();
            answer_id(ch, id);
        } else if (same_address(ch.address[id], from)) {
            answer_again(ch, id); // our answer was lost, or a copy
        } else {
            ZOZOFPrintf(stderr,
                        "VURE WARNING (ZOZODistribUDPOpen): %s on channel %d announced node id "
                        "%d, which %s has taken; ignored, still waiting for %d slave node(s)\n",
                        describe(from).c_str(), channel, id, peerName[id].c_str(), slaves - joined);
        }
    }
    ZOZOPrintf("VURE: ZOZODistribUDPOpen heard from all slave nodes\n");
    return 1;
}

int open_slave(_ZOZOdistribdata *d, int channel)
{
    UdpChannel &ch = state(d, channel);
    std::string *peerName = d->channel(channel).peerName;
    ch.port = port_of(d, channel);
    const MasterHost &host = transport(d).master;
    sockaddr_in master = host.resolve("ZOZODistribUDPOpen", ch.port);
    ch.socket = make_socket(0);
    // Connected: the kernel delivers only the master's datagrams, and tells
    // this socket when the master's port has closed.
    if (connect(ch.socket, reinterpret_cast<sockaddr *>(&master), sizeof master) != 0)
        bind_failed(0, "connect");
    ch.address[kMasterNode] = master;
    peerName[kMasterNode] = describe(master);
    const int32_t id = d->nodeID;
    StartupWait report("ZOZODistribUDPOpen", [d, &host, peerName, channel] {
        return "the master (" + host.name + ", " + peerName[kMasterNode] + ") to answer node " +
               std::to_string(d->nodeID) + "'s id on channel " + std::to_string(channel);
    });
    for (;;) {
        if (ZOZOQuitRequested())
            return 0;
        ssize_t sent = send(ch.socket, &id, sizeof id, MSG_DONTWAIT);
        (void)sent; // refused while the master is not up yet: sent again in a second
        Deadline second = Deadline::after(1.0);
        while (!second.passed()) {
            Wait w = waitFor(ch.socket, POLLIN, second);
            if (w == Wait::Woken)
                return 0;
            if (w == Wait::TimedOut)
                break;
            ssize_t n = recv(ch.socket, scratch, sizeof scratch, MSG_TRUNC | MSG_DONTWAIT);
            if (n < 0) {
                // The master's port is not open yet. The refusal also stays
                // in the socket's error queue (IP_RECVERR), where poll would
                // report it again at once: empty it, and wait for the next
                // try instead of spinning on it.
                drain_errors(ch.socket);
                if (!pauseFor(std::min(0.05, std::max(0.0, seconds_left(second)))))
                    return 0;
                continue;
            }
            // Only a master that has registered this node sends to it: its
            // answer, or (the answer lost) already data, kept for the first
            // read.
            if (n > 0)
                ch.waiting[kMasterNode].push(scratch, static_cast<size_t>(n));
            ssize_t heard = send(ch.socket, "", 0, MSG_DONTWAIT);
            (void)heard; // lost: the master still reads our data, see above
            return 1;
        }
    }
}

bool short_of_buffers(int error) { return notNow(error) || error == ENOBUFS; }

// One piece to one peer (a slave: to, leaving from source; the master: to
// null); retries while the kernel is short of buffers.
bool send_piece(int fd, const void *bytes, int length, const sockaddr_in *to, in_addr source,
                int *error)
{
    // A full device queue (ENOBUFS) is not something poll reports: the
    // piece is tried again every 10 ms.
    IoWait how{POLLOUT, Deadline::peer(), 0.01, short_of_buffers};
    IoResult r = peerIo(fd, how, [&] {
        return to ? send_from(fd, bytes, static_cast<size_t>(length), *to, source)
                  : send(fd, bytes, static_cast<size_t>(length), MSG_DONTWAIT);
    });
    if (r.status == Io::Done && r.bytes == length)
        return true;
    if (r.status == Io::Woken)
        r.error = EAGAIN; // the node is exiting: reported as no room (and not at all)
    *error = r.status == Io::Done ? EMSGSIZE : r.error;
    return false;
}

// Reports a failed write to `node` (or, on the master, to the slave the
// socket's error queue names).
void write_failed(const char *function, _ZOZOdistribdata *d, int channel, int node, int error,
                  int piece)
{
    const UdpChannel &ch = state(d, channel);
    if (error == EMSGSIZE) {
        char why[160];
        std::snprintf(why, sizeof why, "a piece of %d bytes is too large for one datagram", piece);
        peerFailed(function, channel, node, why);
        return;
    }
    if (unreachable(error)) {
        int gone = d->master() ? failed_node(ch.socket, ch, d->numNodes) : kMasterNode;
        peerFailed(function, channel, gone >= 0 ? gone : node, "unreachable (its port has closed)");
        return;
    }
    peerFailed(function, channel, node, std::string("send failed (") + std::strerror(error) + ")",
               Report{nullptr, "send", error});
}

int write_pieces(const char *function, _ZOZOdistribdata *d, int channel, int node,
                 const sockaddr_in *to, const void *data, int length)
{
    const char *bytes = static_cast<const char *>(data);
    const UdpChannel &ch = state(d, channel);
    int fd = ch.socket;
    for (int at = 0; at < length; at += kPieceBytes) {
        int piece = length - at < kPieceBytes ? length - at : kPieceBytes;
        int error = 0;
        in_addr source = to ? ch.replyFrom[node] : in_addr{};
        if (!send_piece(fd, bytes + at, piece, to, source, &error)) {
            write_failed(function, d, channel, node, error, piece);
            return 0;
        }
    }
    return 1;
}

int truncated(int channel, int node, int real, int asked)
{
    peerFailed("ZOZODistribUDPRead", channel, node,
               "sent a datagram of " + std::to_string(real) + " bytes where at most " +
                   std::to_string(asked) + " were expected");
    return 0;
}

int take_waiting(UdpChannel &ch, int channel, int node, void *buffer, int length)
{
    WaitingDatagrams &queue = ch.waiting[node];
    const int n = static_cast<int>(queue.front().size());
    if (n <= length)
        std::memcpy(buffer, queue.front().data(), static_cast<size_t>(n));
    queue.pop();
    if (n > length)
        return truncated(channel, node, n, length);
    return n;
}

// A slave that waits for the master with a deadline sends it an empty
// datagram every kProbeSeconds: nothing for a live master, which reads and
// ignores it at its next read of the channel, but a closed port answers with
// an error that this connected socket reports, so a dead master is seen
// within a second instead of at the timeout. Waits without a deadline send
// nothing (see the top of this file).
constexpr double kProbeSeconds = 1.0;

int read_slave(_ZOZOdistribdata *d, int channel, void *buffer, int length)
{
    UdpChannel &ch = state(d, channel);
    if (!ch.waiting[kMasterNode].empty())
        return take_waiting(ch, channel, kMasterNode, buffer, length);
    const Deadline deadline = Deadline::peer();
    for (;;) {
        // Straight into the caller's buffer: with MSG_TRUNC the call
        // returns the datagram's whole length, so one longer than asked is
        // still seen and reported.
        Deadline slice = Deadline::after(kProbeSeconds);
        if (deadline.bounded && deadline.at < slice.at)
            slice = deadline;
        IoResult r = peerRead(
            ch.socket, IoWait{POLLIN, slice},
            [&] {
                return recv(ch.socket, buffer, static_cast<size_t>(length),
                            MSG_TRUNC | MSG_DONTWAIT);
            },
            [&] { return recv(ch.socket, buffer, static_cast<size_t>(length), MSG_TRUNC); });
        if (r.status == Io::Woken)
            return 0;
        if (r.status == Io::TimedOut && deadline.passed()) {
            peerFailed("ZOZODistribUDPRead", channel, kMasterNode,
                       "no data within " + timeoutText());
            return 0;
        }
        if (r.status == Io::TimedOut) {
            if (deadline.bounded) {
                ssize_t probe = send(ch.socket, "", 0, MSG_DONTWAIT);
                (void)probe; // its answer, if any, is what the next wait sees
            }
            continue;
        }
        if (r.status == Io::Failed) {
            int e = r.error;
            if (unreachable(e))
                peerFailed("ZOZODistribUDPRead", channel, kMasterNode,
                           "unreachable (its port has closed)");
            else
                peerFailed("ZOZODistribUDPRead", channel, kMasterNode,
                           std::string("receive failed (") + std::strerror(e) + ")",
                           Report{nullptr, "recv", e});
            return 0;
        }
        const ssize_t n = r.bytes;
        if (n > length)
            return truncated(channel, kMasterNode, static_cast<int>(n), length);
        if (n > 0)
            return static_cast<int>(n);
        // An empty datagram carries nothing to read: wait for the next one.
    }
}

int read_master(_ZOZOdistribdata *d, int channel, int node, void *buffer, int length)
{
    UdpChannel &ch = state(d, channel);
    for (int id = 1; id < d->numNodes; id++)
        if ((node == kAnyNode || node == id) && !ch.waiting[id].empty())
            return take_waiting(ch, channel, id, buffer, length);
    Deadline deadline = Deadline::peer();
    for (;;) {
        sockaddr_in from{};
        auto receive = [&](int flags) {
            socklen_t from_length = sizeof from;
            return recvfrom(ch.socket, scratch, sizeof scratch, MSG_TRUNC | flags,
                            reinterpret_cast<sockaddr *>(&from), &from_length);
        };
        IoResult r = peerRead(
            ch.socket, IoWait{POLLIN, deadline}, [&] { return receive(MSG_DONTWAIT); },
            [&] { return receive(0); });
        if (r.status == Io::Woken)
            return 0;
        if (r.status == Io::TimedOut) {
            peerFailed("ZOZODistribUDPRead", channel, node, "no data within " + timeoutText());
            return 0;
        }
        if (r.status == Io::Failed) {
            int e = r.error;
            if (unreachable(e)) {
                int gone = failed_node(ch.socket, ch, d->numNodes);
                peerFailed("ZOZODistribUDPRead", channel, gone >= 0 ? gone : node,
                           "unreachable (its port has closed)");
            } else {
                peerFailed("ZOZODistribUDPRead", channel, node,
                           std::string("receive failed (") + std::strerror(e) + ")",
                           Report{nullptr, "recv", e});
            }
            return 0;
        }
        const ssize_t n = r.bytes;
        int from_node = node_at(ch, from, d->numNodes);
        if (from_node < 0) {
            ignore_stranger(channel, from, static_cast<int>(n));
            continue;
        }
        int32_t maybe_id = 0;
        if (n == 4)
            std::memcpy(&maybe_id, scratch, sizeof maybe_id);
        if (n == 4 && maybe_id == from_node && !ch.confirmed[from_node]) {
            answer_again(ch, maybe_id); // a slave that missed our answer
            continue;
        }
        if (n == 0) {
            ch.confirmed[from_node] = true; // its word that it heard us, or a probe
            continue;
        }
        if (n > kDatagramMax)
            return truncated(channel, from_node, static_cast<int>(n), length);
        if (node == kAnyNode || node == from_node) {
            if (n > length)
                return truncated(channel, from_node, static_cast<int>(n), length);
            std::memcpy(buffer, scratch, static_cast<size_t>(n));
            return static_cast<int>(n);
        }
        // Another slave is ahead: keep its datagram, in order, for its turn.
        if (ch.waiting[from_node].full()) {
            peerFailed("ZOZODistribUDPRead", channel, from_node,
                       "sent more than " + std::to_string(kMaxWaitingDatagrams) +
                           " datagrams ahead of its turn");
            return 0;
        }
        ch.waiting[from_node].push(scratch, static_cast<size_t>(n));
    }
}

} // namespace

extern "C" {

int ZOZODistribUDPInit(_ZOZOdistribdata *d, int)
{
    ZOZO_CONFIG_ST *config = ZOZOConfig;
    if (!config->DistribUDPMaster)
        ZOZOFPrintf(stderr, "VURE ERROR (ZOZODistribUDPInit): DistribUDPMaster was not "
                            "specified in configuration\n");
    transport(d).master.configure(config->DistribUDPMaster, config->DistribUDPPort);
    // Bound from the start, the master's sockets keep the ids of slaves that
    // are quicker than it.
    zozo::distrib::prepareEarlyChannels(d, ZOZO_DIST_UDP, bind_early);
    return 1;
}

int ZOZODistribUDPOpen(_ZOZOdistribdata *d, int channel)
{
    return d->master() ? open_master(d, channel) : open_slave(d, channel);
}

void ZOZODistribUDPClose(_ZOZOdistribdata *d, int channel)
{
    UdpChannel &ch = state(d, channel);
    if (ch.socket >= 0) {
        close(ch.socket);
        ch.socket = -1;
    }
    for (int id = 0; id < ZOZO_DISTRIB_MAX_NODES; id++) {
        ch.known[id] = false;
        ch.confirmed[id] = false;
        ch.replyFrom[id] = in_addr{};
        ch.waiting[id].clear();
    }
}

int ZOZODistribUDPWriteToSlaves(_ZOZOdistribdata *d, int channel, const void *data, int length)
{
    UdpChannel &ch = state(d, channel);
    for (int id = 1; id < d->numNodes; id++)
        if (ch.known[id] && !write_pieces("ZOZODistribUDPWriteToSlaves", d, channel, id,
                                          &ch.address[id], data, length))
            return 0;
    return 1;
}

int ZOZODistribUDPWriteToMaster(_ZOZOdistribdata *d, int channel, const void *data, int length)
{
    return write_pieces("ZOZODistribUDPWriteToMaster", d, channel, kMasterNode, nullptr, data,
                        length);
}

int ZOZODistribUDPRead(_ZOZOdistribdata *d, int channel, int node, void *buffer, int length)
{
    if (length <= 0)
        return 0;
    return d->master() ? read_master(d, channel, node, buffer, length)
                       : read_slave(d, channel, buffer, length);
}

} // extern "C"
