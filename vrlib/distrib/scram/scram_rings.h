// The rings of a Scramnet channel's wide area.
//
// When the master found memory to spare for a channel, the channel's data
// moves through byte rings in that area instead of piece by piece through
// the channel segment: one ring the master writes and every slave reads, and
// one ring per slave that only that slave writes and only the master reads.
// A writer copies in as much as there is room for and publishes it by
// counting its `sent` word up; a reader copies out what has been published
// and counts its own `taken` word up. Neither waits for the other unless its
// ring is full or empty, so a frame record, a barrier byte or a stretch of
// display data costs one hand-over, and a long pass flows while the readers
// copy.
//
// Counters run modulo twice the ring's size, so a full ring and an empty
// one differ. Every process attached to the block can write these words:
// the counts are reduced and checked before a position is taken from them.
#ifndef ZOZO_DISTRIB_SCRAM_RINGS_H
#define ZOZO_DISTRIB_SCRAM_RINGS_H

#include <cstdint>

namespace zozo::scram {

constexpr int kRingNodes = 32;

// The words at the start of the wide area, by node id. Each word has one
// writer: sent[0] and drained[n] the master, sent[n] and taken[n] slave n;
// a bell is counted up by whoever wakes its sleeper.
struct RingControl {
    uint32_t dataBell[kRingNodes]; // node n sleeps here for data to read
    uint32_t roomBell[kRingNodes]; // node n sleeps here for room to write
    uint32_t sent[kRingNodes];     // [0]: into the master's ring; [n]: into slave n's
    uint32_t taken[kRingNodes];    // [n]: slave n's reading of the master's ring
    uint32_t drained[kRingNodes];  // [n]: the master's reading of slave n's ring
    uint32_t nodes;                // the master's: the nodes it planned the rings for
    unsigned char pad[64 - (5 * kRingNodes * 4 + 4) % 64];
};
static_assert(sizeof(RingControl) % 64 == 0, "ring data starts on a cache line");

// How a wide area of a given size is shared out among the rings of a channel
// of a given number of nodes; every node works it out alike.
struct RingPlan {
    uint32_t masterBytes = 0; // the ring the master writes
    uint32_t slaveBytes = 0;  // each slave's ring
    int slaves = 0;
};

// False when the area cannot hold useful rings for that many nodes: the
// channel then hands pieces over through its segment.
bool planRings(uint32_t areaBytes, int nodes, RingPlan *plan);

// One process's view of a channel's rings. Pure bookkeeping on the shared
// words: waiting and waking are the transport's.
class ChannelRings {
  public:
    ChannelRings() = default;
    ChannelRings(void *area, const RingPlan &plan);

    bool valid() const { return control_ != nullptr; }
    RingControl *control() const { return control_; }
    const RingPlan &plan() const { return plan_; }
    // The master, at opening, before any slave looks.
    void clear();
    // The number of nodes the master planned the rings for: a slave whose
    // configuration names another number would read a different layout.
    uint32_t plannedNodes() const { return __atomic_load_n(&control_->nodes, __ATOMIC_ACQUIRE); }

    // Ring 0 is the master's; ring n is slave n's.
    uint32_t capacity(int ring) const { return ring == 0 ? plan_.masterBytes : plan_.slaveBytes; }
    // Bytes the ring's writer may add now; for the master's ring its slowest
    // slave decides, and *slowest names it. -1: the words are damaged.
    long room(int ring, int *slowest = nullptr) const;
    // Bytes published and not yet read by `reader` (a slave for ring 0, the
    // master otherwise). -1: the words are damaged.
    long available(int ring, int reader) const;
    // Copies `length` bytes (at most room()) in and publishes them.
    void put(int ring, const void *data, uint32_t length);
    // Copies `length` bytes (at most available()) out and counts them read.
    void take(int ring, int reader, void *out, uint32_t length);
    // Copies `length` bytes (at most available()) out without counting them.
    void peek(int ring, int reader, void *out, uint32_t length) const;

  private:
    uint32_t *sentWord(int ring) const { return &control_->sent[ring]; }
    uint32_t *takenWord(int ring, int reader) const
    {
        return ring == 0 ? &control_->taken[reader] : &control_->drained[ring];
    }
    unsigned char *data(int ring) const;
    long used(int ring, uint32_t sent, uint32_t taken) const;
    void copyOut(int ring, uint32_t at, void *out, uint32_t length) const;

    RingControl *control_ = nullptr;
    RingPlan plan_;
};

} // namespace zozo::scram

#endif
