// A Scramnet channel as this node holds it, and the waits and flag words its
// two ways of moving data share: pieces handed over through the channel
// segment (scramnet_pieces.cpp) and rings in the channel's wide area
// (scramnet_rings.cpp).
//
// Waits spin briefly and then sleep on a word of the block (a futex shared
// between processes), so the waiting side costs nothing while it waits. A
// waiter about to sleep marks the word, and a writer makes the wake-up call
// only for a marked word: a hand-over between two running sides costs no
// system call. Every wait on a running peer is bounded by the peer timeout;
// a peer whose process has ended (each node enters its process id in the
// node table, segment 255) is seen within one sleep, which is what an end of
// stream gives over TCP.
#ifndef ZOZO_DISTRIB_SCRAMNET_CHANNEL_H
#define ZOZO_DISTRIB_SCRAMNET_CHANNEL_H

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <sched.h>
#include <sys/types.h>

#include "distrib/distrib.h"
#include "distrib/peer.h"
#include "distrib/scram/scram_rings.h"
#include "distrib/scram/scram_wait.h"

namespace zozo::distrib::scramnet {

constexpr int kPieceBytes = 512;

// A channel segment as it lies in the block.
struct ChannelSegment {
    uint32_t ready[ZOZO_DISTRIB_MAX_NODES];
    uint32_t ack[ZOZO_DISTRIB_MAX_NODES]; // ack[0]: the doorbell
    uint32_t count;                       // bytes in the current piece
    uint32_t more;                        // another piece of the same write follows
    unsigned char data[kPieceBytes];      // while opening: slave alive counters by node id
};
static_assert(sizeof(ChannelSegment) == 776, "the channel segment is 776 bytes");

struct LocalChannel;

// A way of moving a channel's data, chosen as the channel opens. Each
// function returns what the transport's entry point of its name returns.
struct DataPath {
    int (*writeToSlaves)(_ZOZOdistribdata *d, LocalChannel &lc, int channel, const void *data,
                         int length);
    int (*writeToMaster)(_ZOZOdistribdata *d, LocalChannel &lc, int channel, const void *data,
                         int length);
    int (*read)(_ZOZOdistribdata *d, LocalChannel &lc, int channel, int node, unsigned char *out,
                int length);
};
// Pieces handed over through the channel segment, going on into the wide
// area when there is one; rings in the wide area.
extern const DataPath kPiecesPath;
extern const DataPath kRingsPath;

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
    // block had memory to spare as the master opened the channel. With room
    // for them, it holds the channel's rings and the segment only opens the
    // channel; otherwise a piece fills the segment's data area and goes on
    // here.
    unsigned char *wide = nullptr;
    int wideBytes = 0;
    scram::ChannelRings rings;
    int pieceBytes() const { return kPieceBytes + wideBytes; }
    // Rings once they are taken, else pieces.
    const DataPath &path() const { return rings.valid() ? kRingsPath : kPiecesPath; }
    Piece piece[ZOZO_DISTRIB_MAX_NODES];       // by the node the data comes from
    bool granted[ZOZO_DISTRIB_MAX_NODES] = {}; // master: a slave's write in progress
    // Master, rings: bytes of the message under way from each slave that
    // are still to be read (0: the next bytes are a message's length).
    uint32_t messageLeft[ZOZO_DISTRIB_MAX_NODES] = {};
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
        rings = scram::ChannelRings();
        for (int node = 0; node < ZOZO_DISTRIB_MAX_NODES; node++) {
            piece[node] = Piece{};
            granted[node] = false;
            messageLeft[node] = 0;
        }
        answersDue = 0;
    }
};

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

// A flag or bell word whose waiter is about to sleep carries this bit, so
// that a writer makes the system call that wakes it only then: most
// hand-overs find the other side still awake.
constexpr uint32_t kSleeper = 0x80000000u;

inline uint32_t get(const uint32_t &word)
{
    return __atomic_load_n(&word, __ATOMIC_ACQUIRE) & ~kSleeper;
}
// Sets a flag word that is its own bell.
void put(uint32_t &word, uint32_t value);
// Counts a bell up and wakes its sleeper, always: the pieces' doorbell.
void ring(uint32_t &bell);
// Wakes a bell's sleeper if there is one; called after the change it waits
// for has been published. Costs no system call while the sleeper is awake.
void chime(uint32_t &bell);

// The node table: process ids by node id, in the block.
void enterNodeTable(uint32_t *table);
pid_t pidOf(int node);
// The first node of first .. last whose process has ended, or -1.
int endedNode(int first, int last);

enum class Outcome { Ready, TimedOut, Ended, Woken };

// Waits until ready() holds, sleeping on `bell` (a word that every change
// that may make ready() true either changes itself or chimes). Peers first
// .. last are watched for their end.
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
        // meanwhile makes the mark fail, and the condition is looked at
        // again. A writer that only chimes may have published just before
        // the mark, so the condition is looked at once more after it.
        if (!(seen & kSleeper)) {
            if (!__atomic_compare_exchange_n(const_cast<uint32_t *>(bell), &seen, seen | kSleeper,
                                             false, __ATOMIC_SEQ_CST, __ATOMIC_ACQUIRE))
                continue;
            seen |= kSleeper;
        }
        __atomic_thread_fence(__ATOMIC_SEQ_CST);
        if (ready())
            return Outcome::Ready;
        scram::sleepOnWord(bell, seen, slice);
    }
}

// Waits for one flag of one peer to become `value`; 1 when it did, 0 when
// the node is shutting down (a failed peer ends the node with a message).
int awaitFlag(const uint32_t &flag, uint32_t value, const uint32_t *bell, int channel, int node,
              const char *function, const char *late, const Deadline &deadline,
              bool engaged = false);

// Counts a piece (a hand-over of data) for scramnetPiecesSent.
void countPiece();
long piecesSent();

} // namespace zozo::distrib::scramnet

#endif
