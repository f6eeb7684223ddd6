// The Scramnet transport of the distributed display.
//
// Each channel is one segment of the block (id 256 + slot, 776 bytes): a
// data-ready flag and an acknowledgement per node id, the byte count of the
// current piece, a more-pieces-follow word and 512 bytes of data. A writer
// fills the piece, then raises the reader's ready flag with release order;
// the reader takes the flag with acquire order, copies the piece out and
// raises its acknowledgement; the writer reuses the data area only once every
// reader has acknowledged. Data to the slaves goes to all of them at once; a
// slave asks for the channel by raising its own ready flag, and the master
// grants it by clearing the flag. A read takes exactly the bytes asked for,
// across pieces and writes, as a stream would.
//
// The master never acknowledges anything, so its acknowledgement word serves
// as a doorbell: a slave that raises its ready flag also counts the doorbell
// up, and a master that waits for whichever slave comes first sleeps on it.
//
// A channel whose master found memory to spare in the block at opening has
// a wide area as well (a segment of its own): a piece then fills the data
// area and goes on into the wide area, so that a frame record or a stretch
// of display data goes over in one hand-over instead of one per 512 bytes.
// The master takes the area before it releases the slaves, which then look
// it up, so every node of the channel agrees on the piece size.
//
// Waits spin briefly and then sleep on the flag itself (a futex in the shared
// block), so the waiting side costs nothing while it waits. A waiter about to
// sleep marks the word, and a writer makes the wake-up call only for a marked
// word: a hand-over between two running sides costs no system call. Every wait on a
// running peer is bounded by the peer timeout; a peer whose process has ended
// (each node enters its process id in the node table, segment 255) is seen
// within one sleep, which is what an end of stream gives over TCP.
#include "distrib/scramnet_transport.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <sched.h>
#include <unistd.h>

#include "distrib/peer.h"
#include "distrib/scram/scram_block.h"
#include "distrib/scram/scram_lock.h"
#include "distrib/scram/scram_wait.h"

using namespace zozo::distrib;
namespace scram = zozo::scram;

namespace {

constexpr int kPieceBytes = 512;
constexpr int kNodeTableSegmentId = 255;
// Pause instructions a hand-over waits before it sleeps: the other side
// answers within them only when it runs on another core at that moment; on
// a machine with more runnable threads than cores a longer spin only keeps
// the other side from running (measured: 2000 pauses made a frame ten times
// slower than 20 on two loaded cores).
constexpr int kHandOverSpin = 20;
// Within a transfer under way (the next piece, an acknowledgement) and for
// the answer to this node's own write, the other side is busy answering:
// while no thread of the machine waits for a core, the waiter keeps its
// core (yielding it to any thread that comes) for up to this long before it
// sleeps, so the answer is seen without a sleep and a wake-up. On a machine
// with more runnable threads than cores it sleeps at once: there, keeping
// the core (even by yielding, which the scheduler repays little) took it
// from the very peer it waited for (measured: three slaves and two busy
// loops on two cores, 12 ms a frame instead of 0.1). Waits for a new
// message sleep at once: the other side may be busy with anything else.
constexpr std::chrono::microseconds kEngagedYield{200};
// A channel's wide area: segment ids kWideSegmentBase + slot. The master
// takes it at opening from memory the block has to spare (a share of it, so
// that the application's own segments still fit); channels -2 and -4 carry
// a few words once and get none.
constexpr int kWideSegmentBase = 512;
const scram::SpareRule kWideRule{64 * 1024, 2048, 8, 64, 4};
// Opening: a waiting slave counts its alive byte up at this pace.
constexpr unsigned kOpeningLookMicros = 10000;

// A channel segment as it lies in the block.
struct ChannelSegment {
    uint32_t ready[ZOZO_DISTRIB_MAX_NODES];
    uint32_t ack[ZOZO_DISTRIB_MAX_NODES]; // ack[0]: the doorbell
    uint32_t count;                       // bytes in the current piece
    uint32_t more;                        // another piece of the same write follows
    unsigned char data[kPieceBytes];      // while opening: slave alive counters by node id
};
static_assert(sizeof(ChannelSegment) == 776, "the channel segment is 776 bytes");

// The piece a reader holds: taken from the block, not yet all copied out.
struct Piece {
    int count = -1; // -1: none held
    int used = 0;
    bool more = false;
};

// This node's side of one channel. Written by the thread that opens the
// channel (before the distribution layer publishes it) and afterwards only
// by the one thread that uses the channel at a time.
struct LocalChannel : ChannelState {
    // The channel's segment: its full id (prefix and number) and where it
    // lies in this process.
    uint32_t segmentId = 0;
    ChannelSegment *segment = nullptr;
    // The channel's wide area (segment kWideSegmentBase + slot), when the
    // block had memory to spare as the master opened the channel: a piece
    // fills the segment's data area and goes on here, so that a frame
    // record or a stretch of display data goes over in one hand-over
    // rather than one per 512 bytes.
    unsigned char *wide = nullptr;
    int wideBytes = 0;
    int pieceBytes() const { return kPieceBytes + wideBytes; }
    Piece piece[ZOZO_DISTRIB_MAX_NODES];       // by the node the data comes from
    bool granted[ZOZO_DISTRIB_MAX_NODES] = {}; // master: a slave's write in progress
    // Reads still expected to be answers to this node's last write (a
    // barrier byte from each slave, the master's release): they come at once
    // when the other side runs, so their waits give the core away for a
    // while before they sleep, as within a transfer.
    int answersDue = 0;

    void reset()
    {
        segmentId = 0;
        segment = nullptr;
        wide = nullptr;
        wideBytes = 0;
        for (int node = 0; node < ZOZO_DISTRIB_MAX_NODES; node++) {
            piece[node] = Piece{};
            granted[node] = false;
        }
        answersDue = 0;
    }
};

std::atomic<long> g_piecesSent{0};

// The node table: process ids by node id, in the block. Made by init on the
// application thread before any channel opens.
uint32_t *g_pids = nullptr;

// A flag or doorbell word whose waiter is about to sleep carries this bit,
// so that a writer makes the system call that wakes it only then: most
// hand-overs find the other side still awake.
constexpr uint32_t kSleeper = 0x80000000u;

uint32_t get(const uint32_t &word) { return __atomic_load_n(&word, __ATOMIC_ACQUIRE) & ~kSleeper; }

void put(uint32_t &word, uint32_t value)
{
    if (__atomic_exchange_n(&word, value, __ATOMIC_ACQ_REL) & kSleeper)
        scram::wakeWord(&word, 0);
}

void ring(ChannelSegment *s)
{
    uint32_t old = __atomic_load_n(&s->ack[0], __ATOMIC_RELAXED);
    while (!__atomic_compare_exchange_n(&s->ack[0], &old, (old + 1) & ~kSleeper, true,
                                        __ATOMIC_ACQ_REL, __ATOMIC_RELAXED)) {
    }
    if (old & kSleeper)
        scram::wakeWord(&s->ack[0], 0);
}

unsigned char aliveByte(ChannelSegment *s, int node)
{
    return __atomic_load_n(&s->data[node], __ATOMIC_RELAXED);
}

pid_t pidOf(int node)
{
    return g_pids ? static_cast<pid_t>(__atomic_load_n(&g_pids[node], __ATOMIC_RELAXED)) : 0;
}

// The first node of first .. last whose process has ended, or -1.
int endedNode(int first, int last)
{
    for (int node = first; node <= last; node++) {
        pid_t pid = pidOf(node);
        if (pid > 0 && scram::processEnded(pid))
            return node;
    }
    return -1;
}

enum class Outcome { Ready, TimedOut, Ended, Woken };

// Waits until ready() holds, sleeping on `bell` (a word that every change
// that may make ready() true also changes and wakes). Peers first .. last
// are watched for their end.
template <class Ready>
Outcome waitUntil(Ready ready, const uint32_t *bell, const Deadline &deadline, int first, int last,
                  int *ended, bool engaged = false)
{
    for (int i = 0; i < kHandOverSpin; i++) {
        if (ready())
            return Outcome::Ready;
        scram::cpuPause();
    }
    if (engaged && scram::coresToSpare()) {
        const Clock::time_point until = Clock::now() + kEngagedYield;
        do {
            sched_yield();
            if (ready())
                return Outcome::Ready;
        } while (Clock::now() < until);
    }
    // Whether a peer has ended is read from /proc: once per sleep slice.
    Clock::time_point nextLook = Clock::now() + scram::kSleepSlice;
    for (;;) {
        uint32_t seen = __atomic_load_n(bell, __ATOMIC_ACQUIRE);
        if (ready())
            return Outcome::Ready;
        // A node that is shutting down still finishes what a living peer
        // takes part in (over TCP the bytes would be on their way already);
        // only the idle waits, which have no deadline, end at once.
        if (shuttingDown() && !deadline.bounded)
            return Outcome::Woken;
        if (deadline.passed())
            return Outcome::TimedOut;
        if (Clock::now() >= nextLook) {
            nextLook = Clock::now() + scram::kSleepSlice;
            if (StartupWait *report = StartupWait::current())
                report->due();
            if ((*ended = endedNode(first, last)) >= 0)
                return Outcome::Ended;
        }
        auto slice = std::chrono::duration_cast<std::chrono::microseconds>(scram::kSleepSlice);
        if (deadline.bounded)
            slice = std::min(slice, std::chrono::duration_cast<std::chrono::microseconds>(
                                        deadline.at - Clock::now()) +
                                        std::chrono::microseconds(1));
        // Mark the bell before sleeping on it; a writer that changed it
        // meanwhile makes the mark fail, and the condition is looked at again.
        if (!(seen & kSleeper)) {
            if (!__atomic_compare_exchange_n(const_cast<uint32_t *>(bell), &seen, seen | kSleeper,
                                             false, __ATOMIC_ACQ_REL, __ATOMIC_ACQUIRE))
                continue;
            seen |= kSleeper;
        }
        scram::sleepOnWord(bell, seen, slice);
    }
}

// Waits for one flag of one peer to become `value`; 1 when it did, 0 when
// the node is shutting down (a failed peer ends the node with a message).
int awaitFlag(const uint32_t &flag, uint32_t value, const uint32_t *bell, int channel, int node,
              const char *function, const char *late, const Deadline &deadline,
              bool engaged = false)
{
    int ended = -1;
    Outcome o = waitUntil([&] { return get(flag) == value; }, bell ? bell : &flag, deadline, node,
                          node, &ended, engaged);
    switch (o) {
    case Outcome::Ready: return 1;
    case Outcome::Woken: return 0;
    case Outcome::TimedOut: peerFailed(function, channel, node, late + timeoutText()); return 0;
    case Outcome::Ended: peerFailed(function, channel, node, "its process has ended"); return 0;
    }
    return 0;
}

LocalChannel &local(_ZOZOdistribdata *d, int channel)
{
    return channelState<LocalChannel>(d, channel);
}

void nameNodes(_ZOZOdistribdata *d, int channel)
{
    _ZOZOdistribchannel &ch = d->channel(channel);
    const int key = ZOZOConfig ? ZOZOConfig->SimScramKey : 0;
    for (int node = 0; node < d->numNodes; node++)
        if (node != d->nodeID)
            ch.peerName[node] = "simscramkey " + std::to_string(key) + ", process " +
                                std::to_string(static_cast<int>(pidOf(node)));
}

bool wantsWideArea(int channel) { return channel != -2 && channel != -4; }

void takeWideArea(LocalChannel &lc, uint8_t *memory, uint32_t bytes)
{
    lc.wide = memory;
    lc.wideBytes = memory ? static_cast<int>(bytes) : 0;
}

int openMaster(_ZOZOdistribdata *d, int channel, LocalChannel &lc)
{
    ChannelSegment *s = lc.segment;
    const char *function = "ZOZODistribScramnetOpen";
    put(s->ready[0], 1);
    int waiting_for = 1;
    StartupWait report(function, [d, channel, &waiting_for] {
        return missingNodes(d->numNodes, [&](int id) { return id < waiting_for; }) +
               " to open channel " + std::to_string(channel) + " in the Scramnet block";
    });
    for (int node = 1; node < d->numNodes; node++) {
        // A slave is there when its alive counter moves; it may start long
        // after the master, so this wait has no deadline.
        waiting_for = node;
        report.progress();
        const unsigned char first = aliveByte(s, node);
        while (aliveByte(s, node) == first) {
            report.due();
            if (shuttingDown())
                return 0;
            if (endedNode(node, node) == node) {
                peerFailed(function, channel, node, "its process has ended");
                return 0;
            }
            ZOZOUSleep(kOpeningLookMicros);
        }
        put(s->ready[node], 0);
        if (!awaitFlag(s->ready[node], 1, nullptr, channel, node, function,
                       "did not answer the opening within ", Deadline::peer()))
            return 0;
    }
    __atomic_store_n(&s->count, 0u, __ATOMIC_RELAXED);
    __atomic_store_n(&s->more, 0u, __ATOMIC_RELAXED);
    std::memset(s->data, 0, sizeof s->data);
    // The wide area is settled before the slaves go: they look it up after.
    if (wantsWideArea(channel)) {
        uint32_t bytes = 0;
        void *wide =
            scram::spareSegment(ZOZOptr, kWideSegmentBase + slotOf(channel), kWideRule, &bytes);
        takeWideArea(lc, static_cast<uint8_t *>(wide), bytes);
    }
    for (int node = 1; node < ZOZO_DISTRIB_MAX_NODES; node++) {
        put(s->ready[node], 0);
        put(s->ack[node], 0);
    }
    put(s->ready[0], 0); // releases the slaves
    return 1;
}

int openSlave(_ZOZOdistribdata *d, int channel, LocalChannel &lc)
{
    ChannelSegment *s = lc.segment;
    const int me = d->nodeID;
    StartupWait report("ZOZODistribScramnetOpen", [channel] {
        return "the master to open channel " + std::to_string(channel) +
               " in the Scramnet block (it waits for every slave node)";
    });
    put(s->ready[me], 1);
    while (get(s->ready[me]) != 0) {
        report.due();
        if (shuttingDown())
            return 0;
        __atomic_fetch_add(&s->data[me], static_cast<unsigned char>(1), __ATOMIC_RELAXED);
        ZOZOUSleep(kOpeningLookMicros);
    }
    put(s->ready[me], 1);
    int ended = -1;
    // The master lets every slave go at once, after the last one has come.
    switch (waitUntil([&] { return get(s->ready[0]) == 0; }, &s->ready[0], Deadline::none(),
                      kMasterNode, kMasterNode, &ended)) {
    case Outcome::Ready:
        if (wantsWideArea(channel)) {
            uint32_t bytes = 0;
            void *wide =
                scram::findSegmentById(ZOZOptr, kWideSegmentBase + slotOf(channel), &bytes);
            takeWideArea(lc, static_cast<uint8_t *>(wide), bytes);
        }
        return 1;
    case Outcome::Ended:
        peerFailed("ZOZODistribScramnetOpen", channel, kMasterNode, "its process has ended");
        return 0;
    default: return 0;
    }
}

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
            ring(s);
        g_piecesSent.fetch_add(1, std::memory_order_relaxed);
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

} // namespace

long zozo::distrib::scramnetPiecesSent() { return g_piecesSent.load(std::memory_order_relaxed); }

int zozo::distrib::scramnetPieceBytes(int channel)
{
    _ZOZOdistribdata *d = record();
    if (!d || !validChannel(channel) || d->channelTransport[slotOf(channel)].load() == nullptr ||
        d->channelTransport[slotOf(channel)].load()->id != ZOZO_DIST_SCRAMNET)
        return 0;
    const LocalChannel &lc = local(d, channel);
    return lc.segment ? lc.pieceBytes() : 0;
}

extern "C" {

int ZOZODistribScramnetInit(_ZOZOdistribdata *d, int)
{
    if (!scram::ensureOpen(ZOZOptr))
        endNode("VURE ERROR (ZOZODistribScramnetInit): the Scramnet block is not available; "
                "ending this node\n");
    if (g_pids == nullptr)
        g_pids = static_cast<uint32_t *>(ZOZOScramAlloc(
            ZOZOptr, kNodeTableSegmentId, ZOZO_DISTRIB_MAX_NODES * sizeof(uint32_t), nullptr));
    __atomic_store_n(&g_pids[d->nodeID], static_cast<uint32_t>(getpid()), __ATOMIC_RELAXED);
    return 1;
}

int ZOZODistribScramnetOpen(_ZOZOdistribdata *d, int channel)
{
    const int id = scram::kChannelSegmentBase + slotOf(channel);
    auto *s = static_cast<ChannelSegment *>(
        ZOZOScramAlloc(ZOZOptr, id, static_cast<int>(sizeof(ChannelSegment)), nullptr));
    LocalChannel &lc = local(d, channel);
    lc.reset();
    lc.segment = s;
    lc.segmentId = static_cast<uint32_t>(static_cast<uint16_t>(ZOZOConfig->ScramnetPrefix)) << 16 |
                   static_cast<uint32_t>(id);
    int opened = d->master() ? openMaster(d, channel, lc) : openSlave(d, channel, lc);
    if (!opened)
        return 0;
    nameNodes(d, channel);
    // Every node is in now: nothing of the block need outlive the cluster.
    scram::markRemovedWhenAllAttached(scram::record(ZOZOptr));
    return 1;
}

void ZOZODistribScramnetClose(_ZOZOdistribdata *d, int channel) { local(d, channel).reset(); }

int ZOZODistribScramnetWriteToSlaves(_ZOZOdistribdata *d, int channel, const void *data, int length)
{
    LocalChannel &lc = local(d, channel);
    if (!lc.segment || d->numNodes < 2)
        return lc.segment != nullptr;
    lc.answersDue = 0;
    if (!sendPieces(lc, channel, data, length, 1, d->numNodes - 1, true,
                    "ZOZODistribScramnetWriteToSlaves"))
        return 0;
    lc.answersDue = d->numNodes - 1;
    return 1;
}

int ZOZODistribScramnetWriteToMaster(_ZOZOdistribdata *d, int channel, const void *data, int length)
{
    LocalChannel &lc = local(d, channel);
    ChannelSegment *s = lc.segment;
    if (!s)
        return 0;
    const int me = d->nodeID;
    const char *function = "ZOZODistribScramnetWriteToMaster";
    // Ask for the channel; the master grants it by clearing the flag. A
    // master that is reading grants at once.
    put(s->ready[me], 1);
    ring(s);
    lc.answersDue = 0;
    if (!awaitFlag(s->ready[me], 0, nullptr, channel, kMasterNode, function,
                   "did not take the data within ", Deadline::peer(), true))
        return 0;
    if (!sendPieces(lc, channel, data, length, me, me, false, function))
        return 0;
    lc.answersDue = 1;
    return 1;
}

int ZOZODistribScramnetRead(_ZOZOdistribdata *d, int channel, int node, void *buffer, int length)
{
    LocalChannel &lc = local(d, channel);
    if (!lc.segment || length <= 0)
        return 0;
    auto *out = static_cast<unsigned char *>(buffer);
    auto answered = [&lc](int got) {
        if (lc.answersDue > 0)
            lc.answersDue--;
        return got;
    };
    if (!d->master())
        return answered(receive(lc, channel, kMasterNode, d->nodeID, out, length, false));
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
    return answered(receive(lc, channel, node, node, out, length, true));
}

} // extern "C"
