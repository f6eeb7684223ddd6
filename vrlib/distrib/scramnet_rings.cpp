// Rings in the channel's wide area: the way a channel moves its data when
// its block had memory to spare (see scram_rings.h for the layout).
//
// A write returns once its bytes are in the ring, as a write to a socket
// returns once the bytes are in its buffer; it waits only while the ring is
// full, for the slowest reader. A read waits only while its ring is empty.
// So a frame costs each node one hand-over per message: the frame record,
// a slave's barrier byte, the release. Each node sleeps on its own bells
// (one for data, one for room), and a writer rings a bell only when its
// node sleeps there.
//
// The master reads from every slave's ring, so a slave's writes carry their
// length in front: a read from whichever slave comes first then stays with
// a slave whose message it has begun, as with pieces.
#include <cstring>
#include <string>

#include "distrib/scramnet_channel.h"

namespace zozo::distrib::scramnet {

namespace {

using scram::ChannelRings;
using scram::RingControl;

constexpr uint32_t kLengthBytes = 4;
// A slave's message is at most this long; a longer length is damage.
constexpr uint32_t kMostMessage = 1u << 30;
// Writes up to this long go into a slave's ring together with their length.
constexpr uint32_t kStagedBytes = 1020;

const char *const kRead = "ZOZODistribScramnetRead";

bool failed(Outcome o, const char *function, int channel, int late, int ended, const char *what)
{
    switch (o) {
    case Outcome::Ready: return false;
    case Outcome::Woken: break;
    case Outcome::TimedOut: peerFailed(function, channel, late, what + timeoutText()); break;
    case Outcome::Ended: peerFailed(function, channel, ended, "its process has ended"); break;
    }
    return true;
}

void damaged(const char *function, int channel, int node)
{
    peerFailed(function, channel, node, "protocol error: the channel's ring words are damaged");
}

// Waits until count() is not 0 and gives what it counted: bytes of data
// or of room. On a late or ended peer, or damaged ring words, reports the
// failure and gives -1; `suspect` is the peer blamed for lateness or damage,
// read after the wait, which may have changed it.
template <class Count>
long awaitBytes(Count count, const uint32_t *bell, int first, int last, bool engaged,
                const char *function, int channel, const int &suspect, const char *late)
{
    long n = 0;
    auto some = [&] {
        n = count();
        return n != 0;
    };
    if (!some()) {
        int ended = -1;
        const Outcome o = waitUntil(some, bell, Deadline::peer(), first, last, &ended, engaged);
        if (failed(o, function, channel, suspect, ended, late))
            return -1;
    }
    if (n < 0)
        damaged(function, channel, suspect);
    return n;
}

// Puts `length` bytes into ring `ring` as room comes. The master writes
// ring 0 for every slave; slave n writes ring n for the master.
int fill(_ZOZOdistribdata *d, LocalChannel &lc, int channel, int ring, const unsigned char *bytes,
         uint32_t length, const char *function)
{
    ChannelRings &r = lc.rings;
    RingControl *c = r.control();
    const bool master = ring == 0;
    const int me = master ? kMasterNode : ring;
    uint32_t sent = 0;
    while (sent < length) {
        int slowest = master ? 1 : kMasterNode;
        const long room =
            awaitBytes([&] { return r.room(ring, master ? &slowest : nullptr); }, &c->roomBell[me],
                       master ? 1 : kMasterNode, master ? d->numNodes - 1 : kMasterNode, true,
                       function, channel, slowest, "did not take the data within ");
        if (room < 0)
            return 0;
        const uint32_t part = std::min(static_cast<uint32_t>(room), length - sent);
        r.put(ring, bytes + sent, part);
        countPiece();
        if (master)
            for (int node = 1; node < d->numNodes; node++)
                chime(c->dataBell[node]);
        else
            chime(c->dataBell[kMasterNode]);
        sent += part;
    }
    return 1;
}

// Takes exactly `length` bytes from ring `ring` as they come: a slave from
// ring 0, the master from a slave's ring.
int drain(LocalChannel &lc, int channel, int ring, int me, unsigned char *out, uint32_t length,
          bool engaged)
{
    ChannelRings &r = lc.rings;
    RingControl *c = r.control();
    const int writer = ring == 0 ? kMasterNode : ring;
    const int reader = ring == 0 ? me : kMasterNode;
    uint32_t copied = 0;
    while (copied < length) {
        const long ready =
            awaitBytes([&] { return r.available(ring, reader); }, &c->dataBell[me], writer, writer,
                       engaged || copied > 0, kRead, channel, writer, "no data within ");
        if (ready < 0)
            return 0;
        const uint32_t part = std::min(static_cast<uint32_t>(ready), length - copied);
        r.take(ring, reader, out + copied, part);
        chime(c->roomBell[writer]);
        copied += part;
    }
    return 1;
}

// The master's choice for a read from any slave: one whose message it has
// begun, else the lowest id with something in its ring.
int chooseSlave(_ZOZOdistribdata *d, LocalChannel &lc, int channel)
{
    for (int node = 1; node < d->numNodes; node++)
        if (lc.messageLeft[node] > 0)
            return node;
    int chosen = -1, ended = -1;
    auto asking = [&] {
        for (int node = 1; node < d->numNodes; node++)
            if (lc.rings.available(node, kMasterNode) != 0) {
                chosen = node;
                return true;
            }
        return false;
    };
    const Outcome o = waitUntil(asking, &lc.rings.control()->dataBell[kMasterNode],
                                Deadline::peer(), 1, d->numNodes - 1, &ended, lc.answersDue > 0);
    if (failed(o, kRead, channel, kAnyNode, ended, "no data within "))
        return -1;
    return chosen;
}

// The master's read of `length` bytes from slave `node`, across its
// messages as from a stream.
int readSlave(LocalChannel &lc, int channel, int node, unsigned char *out, int length)
{
    uint32_t &left = lc.messageLeft[node];
    uint32_t copied = 0;
    const uint32_t wanted = static_cast<uint32_t>(length);
    while (copied < wanted) {
        if (left == 0) {
            uint32_t announced = 0;
            if (!drain(lc, channel, node, kMasterNode,
                       reinterpret_cast<unsigned char *>(&announced), kLengthBytes,
                       lc.answersDue > 0 || copied > 0))
                return 0;
            if (announced == 0 || announced > kMostMessage) {
                peerFailed(kRead, channel, node,
                           "protocol error: a message of " + std::to_string(announced) + " bytes");
                return 0;
            }
            left = announced;
        }
        const uint32_t part = std::min(left, wanted - copied);
        if (!drain(lc, channel, node, kMasterNode, out + copied, part, true))
            return 0;
        left -= part;
        copied += part;
    }
    return length;
}

int ringsWriteToSlaves(_ZOZOdistribdata *d, LocalChannel &lc, int channel, const void *data,
                       int length)
{
    lc.answersDue = 0;
    if (!fill(d, lc, channel, 0, static_cast<const unsigned char *>(data),
              static_cast<uint32_t>(length), "ZOZODistribScramnetWriteToSlaves"))
        return 0;
    lc.answersDue = d->numNodes - 1;
    return 1;
}

int ringsWriteToMaster(_ZOZOdistribdata *d, LocalChannel &lc, int channel, const void *data,
                       int length)
{
    const char *function = "ZOZODistribScramnetWriteToMaster";
    const int me = d->nodeID;
    lc.answersDue = 0;
    if (length <= 0)
        return 1;
    const uint32_t n = static_cast<uint32_t>(length);
    // A short message goes in with its length, in one hand-over.
    if (n <= kStagedBytes) {
        unsigned char staged[kLengthBytes + kStagedBytes];
        std::memcpy(staged, &n, kLengthBytes);
        std::memcpy(staged + kLengthBytes, data, n);
        if (!fill(d, lc, channel, me, staged, kLengthBytes + n, function))
            return 0;
    } else if (!fill(d, lc, channel, me, reinterpret_cast<const unsigned char *>(&n), kLengthBytes,
                     function) ||
               !fill(d, lc, channel, me, static_cast<const unsigned char *>(data), n, function)) {
        return 0;
    }
    lc.answersDue = 1;
    return 1;
}

int ringsRead(_ZOZOdistribdata *d, LocalChannel &lc, int channel, int node, unsigned char *out,
              int length)
{
    if (!d->master())
        return drain(lc, channel, 0, d->nodeID, out, static_cast<uint32_t>(length),
                     lc.answersDue > 0)
                   ? length
                   : 0;
    if (node == kAnyNode)
        node = chooseSlave(d, lc, channel);
    if (node < 1 || node >= d->numNodes)
        return 0;
    return readSlave(lc, channel, node, out, length);
}

} // namespace

const DataPath kRingsPath{ringsWriteToSlaves, ringsWriteToMaster, ringsRead};

} // namespace zozo::distrib::scramnet
