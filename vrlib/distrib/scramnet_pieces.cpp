// Pieces through the channel segment: the way a channel moves its data when
// its block had no memory to spare for rings.
//
// A writer fills the segment's 512 data bytes (and the channel's wide area
// after them, when it has one too small for rings), then raises the
// reader's ready flag with release order; the reader takes the flag with
// acquire order, copies the piece out and raises its acknowledgement; the
// writer reuses the data area only once every reader has acknowledged. Data
// to the slaves goes to all of them at once; a slave asks for the channel by
// raising its own ready flag, and the master grants it by clearing the flag.
// A read takes exactly the bytes asked for, across pieces and writes, as a
// stream would.
//
// The master never acknowledges anything, so its acknowledgement word serves
// as a doorbell: a slave that raises its ready flag also counts the doorbell
// up, and a master that waits for whichever slave comes first sleeps on it.
#include <cstring>

#include "distrib/scramnet_channel.h"

namespace zozo::distrib::scramnet {

namespace {

// Sends one write in pieces to the given readers: `flags` are theirs, as
// [first .. last]. Used by the master towards every slave and by a slave
// towards the master (then its own flags, after the master's grant).
int sendPieces(LocalChannel &lc, int channel, const void *data, int length, int first, int last,
               bool toSlaves, const char *function)
{
    ChannelSegment *s = lc.segment;
    const auto *bytes = static_cast<const unsigned char *>(data);
    int sent = 0;
    for (;;) {
        const int piece = std::min(lc.pieceBytes(), length - sent);
        const bool final = sent + piece >= length;
        const int head = std::min(piece, kPieceBytes);
        std::memcpy(s->data, bytes + sent, static_cast<size_t>(head));
        if (piece > head)
            std::memcpy(lc.wide, bytes + sent + head, static_cast<size_t>(piece - head));
        __atomic_store_n(&s->count, static_cast<uint32_t>(piece), __ATOMIC_RELAXED);
        __atomic_store_n(&s->more, final ? 0u : 1u, __ATOMIC_RELAXED);
        for (int node = first; node <= last; node++)
            put(s->ready[node], 1);
        if (!toSlaves)
            ring(s->ack[0]);
        countPiece();
        const int peer = toSlaves ? -1 : kMasterNode;
        for (int node = first; node <= last; node++)
            if (!awaitFlag(s->ack[node], 1, nullptr, channel, toSlaves ? node : peer, function,
                           "did not take the data within ", Deadline::peer(), true))
                return 0;
        if (!toSlaves) {
            put(s->ack[first], 0); // the master waits for this after the last piece
        } else if (!final) {
            for (int node = first; node <= last; node++)
                put(s->ack[node], 0);
        } else {
            // Ready flags before acknowledgements: a slave leaves its read
            // when its acknowledgement clears and may at once ask for the
            // channel with its ready flag, which must then stay raised.
            for (int node = first; node <= last; node++)
                put(s->ready[node], 0);
            for (int node = first; node <= last; node++)
                put(s->ack[node], 0);
        }
        sent += piece;
        if (final)
            return 1;
    }
}

// Receives up to `length` bytes from `node` (the master, on a slave; a
// granted slave, on the master) through that node's flags: whole pieces are
// acknowledged, a piece only partly copied stays for the next read.
int receive(LocalChannel &lc, int channel, int node, int flagNode, unsigned char *out, int length,
            bool onMaster)
{
    ChannelSegment *s = lc.segment;
    Piece &p = lc.piece[node];
    const uint32_t *bell = onMaster ? &s->ack[0] : nullptr;
    int copied = 0;
    while (copied < length) {
        if (p.count < 0) {
            // A granted slave is writing, and so is a writer whose last
            // piece said that more follow; otherwise a new message may be
            // long in coming.
            const bool engaged = onMaster || p.more || lc.answersDue > 0;
            if (!awaitFlag(s->ready[flagNode], 1, bell, channel, node, "ZOZODistribScramnetRead",
                           "no data within ", Deadline::peer(), engaged))
                return 0;
            put(s->ready[flagNode], 0);
            const uint32_t count = __atomic_load_n(&s->count, __ATOMIC_RELAXED);
            if (count > static_cast<uint32_t>(lc.pieceBytes())) {
                peerFailed("ZOZODistribScramnetRead", channel, node,
                           "protocol error: a piece of " + std::to_string(count) +
                               " bytes (at most " + std::to_string(lc.pieceBytes()) + ")");
                return 0;
            }
            p.count = static_cast<int>(count);
            p.used = 0;
            p.more = __atomic_load_n(&s->more, __ATOMIC_RELAXED) != 0;
        }
        const int take = std::min(p.count - p.used, length - copied);
        // The piece is the segment's data area followed by the wide area.
        int at = p.used, done = 0;
        if (at < kPieceBytes) {
            done = std::min(take, kPieceBytes - at);
            std::memcpy(out + copied, s->data + at, static_cast<size_t>(done));
        }
        if (done < take)
            std::memcpy(out + copied + done, lc.wide + (at + done - kPieceBytes),
                        static_cast<size_t>(take - done));
        p.used += take;
        copied += take;
        if (p.used < p.count)
            break; // the reader's buffer is full; the rest waits for its next read
        p.count = -1;
        put(s->ack[flagNode], 1);
        if (!p.more) {
            // The writer clears the acknowledgement once every reader has
            // the piece; only then is the channel free again.
            if (!awaitFlag(s->ack[flagNode], 0, nullptr, channel, node, "ZOZODistribScramnetRead",
                           "did not finish its write within ", Deadline::peer(), true))
                return 0;
            if (onMaster)
                lc.granted[node] = false;
        }
    }
    return copied;
}

// The master's choice for a read from any slave: one whose write is under
// way, else the lowest id that asks for the channel.
int chooseSlave(_ZOZOdistribdata *d, LocalChannel &lc, int channel)
{
    for (int node = 1; node < d->numNodes; node++)
        if (lc.granted[node])
            return node;
    ChannelSegment *s = lc.segment;
    int chosen = -1, ended = -1;
    auto asking = [&] {
        for (int node = 1; node < d->numNodes; node++)
            if (get(s->ready[node]) != 0) {
                chosen = node;
                return true;
            }
        return false;
    };
    switch (waitUntil(asking, &s->ack[0], Deadline::peer(), 1, d->numNodes - 1, &ended,
                      lc.answersDue > 0)) {
    case Outcome::Ready: return chosen;
    case Outcome::Woken: return -1;
    case Outcome::TimedOut:
        peerFailed("ZOZODistribScramnetRead", channel, kAnyNode, "no data within " + timeoutText());
        return -1;
    case Outcome::Ended:
        peerFailed("ZOZODistribScramnetRead", channel, ended, "its process has ended");
        return -1;
    }
    return -1;
}

int piecesWriteToSlaves(_ZOZOdistribdata *d, LocalChannel &lc, int channel, const void *data,
                        int length)
{
    lc.answersDue = 0;
    if (!sendPieces(lc, channel, data, length, 1, d->numNodes - 1, true,
                    "ZOZODistribScramnetWriteToSlaves"))
        return 0;
    lc.answersDue = d->numNodes - 1;
    return 1;
}

int piecesWriteToMaster(_ZOZOdistribdata *d, LocalChannel &lc, int channel, const void *data,
                        int length)
{
    ChannelSegment *s = lc.segment;
    const int me = d->nodeID;
    const char *function = "ZOZODistribScramnetWriteToMaster";
    // Ask for the channel; the master grants it by clearing the flag. A
    // master that is reading grants at once.
    put(s->ready[me], 1);
    ring(s->ack[0]);
    lc.answersDue = 0;
    if (!awaitFlag(s->ready[me], 0, nullptr, channel, kMasterNode, function,
                   "did not take the data within ", Deadline::peer(), true))
        return 0;
    if (!sendPieces(lc, channel, data, length, me, me, false, function))
        return 0;
    lc.answersDue = 1;
    return 1;
}

int piecesRead(_ZOZOdistribdata *d, LocalChannel &lc, int channel, int node, unsigned char *out,
               int length)
{
    if (!d->master())
        return receive(lc, channel, kMasterNode, d->nodeID, out, length, false);
    if (node == kAnyNode)
        node = chooseSlave(d, lc, channel);
    if (node < 1 || node >= d->numNodes)
        return 0;
    if (!lc.granted[node]) {
        // The slave asks with its ready flag; clearing it grants the channel.
        if (!awaitFlag(lc.segment->ready[node], 1, &lc.segment->ack[0], channel, node,
                       "ZOZODistribScramnetRead", "no data within ", Deadline::peer(),
                       lc.answersDue > 0))
            return 0;
        put(lc.segment->ready[node], 0);
        lc.granted[node] = true;
    }
    return receive(lc, channel, node, node, out, length, true);
}

} // namespace

const DataPath kPiecesPath{piecesWriteToSlaves, piecesWriteToMaster, piecesRead};

} // namespace zozo::distrib::scramnet
