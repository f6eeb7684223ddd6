#include "distrib/scram/scram_rings.h"

#include <algorithm>
#include <cstring>

namespace zozo::scram {

namespace {

// A slave's ring carries barrier bytes, acknowledgements and the
// application's messages to the master: a quarter of the area among the
// slaves, within these bounds. The master's ring takes the rest and must
// hold at least a few pieces' worth, or the rings are not worth having.
constexpr uint32_t kLeastSlaveRing = 64;
constexpr uint32_t kMostSlaveRing = 4096;
constexpr uint32_t kLeastMasterRing = 1024;
// Counts run modulo twice a ring's size and their difference is taken with
// that span added, in 32 bits: a larger ring would overflow them (at 2 GiB
// the span itself is 0). What a larger area has beyond stays unused.
constexpr uint32_t kMostMasterRing = 1u << 30;
constexpr uint32_t kLine = 64;

uint32_t load(const uint32_t *word) { return __atomic_load_n(word, __ATOMIC_ACQUIRE); }

} // namespace

bool planRings(uint32_t areaBytes, int nodes, RingPlan *plan)
{
    *plan = RingPlan{};
    if (nodes < 2 || nodes > kRingNodes || areaBytes < sizeof(RingControl))
        return false;
    const uint32_t usable = areaBytes - static_cast<uint32_t>(sizeof(RingControl));
    const uint32_t slaves = static_cast<uint32_t>(nodes - 1);
    const uint32_t slaveBytes =
        std::clamp(usable / 4 / slaves, kLeastSlaveRing, kMostSlaveRing) & ~(kLine - 1);
    if (slaves * slaveBytes >= usable)
        return false;
    const uint32_t masterBytes =
        std::min((usable - slaves * slaveBytes) & ~(kLine - 1), kMostMasterRing);
    if (masterBytes < kLeastMasterRing)
        return false;
    plan->masterBytes = masterBytes;
    plan->slaveBytes = slaveBytes;
    plan->slaves = nodes - 1;
    return true;
}

ChannelRings::ChannelRings(void *area, const RingPlan &plan)
    : control_(static_cast<RingControl *>(area)), plan_(plan)
{
}

void ChannelRings::clear()
{
    std::memset(control_, 0, sizeof *control_);
    control_->nodes = static_cast<uint32_t>(plan_.slaves + 1);
}

unsigned char *ChannelRings::data(int ring) const
{
    unsigned char *first = reinterpret_cast<unsigned char *>(control_ + 1);
    return ring == 0
               ? first
               : first + plan_.masterBytes + static_cast<uint32_t>(ring - 1) * plan_.slaveBytes;
}

long ChannelRings::used(int ring, uint32_t sent, uint32_t taken) const
{
    // Counts are only ever stored reduced, so a word at or past the span was
    // written by no reader or writer of this ring: reducing it would turn
    // damage into a plausible count and hand out bytes nobody put.
    const uint32_t span = 2 * capacity(ring);
    if (sent >= span || taken >= span)
        return -1;
    const uint32_t n = (sent + span - taken) % span;
    return n > capacity(ring) ? -1 : static_cast<long>(n);
}

long ChannelRings::room(int ring, int *slowest) const
{
    const uint32_t sent = load(sentWord(ring));
    if (ring != 0) {
        const long n = used(ring, sent, load(takenWord(ring, 0)));
        return n < 0 ? -1 : static_cast<long>(capacity(ring)) - n;
    }
    long most = -1;
    for (int reader = 1; reader <= plan_.slaves; reader++) {
        const long n = used(ring, sent, load(takenWord(0, reader)));
        if (n < 0 || n > most) {
            most = n;
            if (slowest)
                *slowest = reader;
        }
        if (n < 0)
            return -1;
    }
    return static_cast<long>(capacity(0)) - most;
}

long ChannelRings::available(int ring, int reader) const
{
    return used(ring, load(sentWord(ring)), load(takenWord(ring, reader)));
}

void ChannelRings::put(int ring, const void *bytes, uint32_t length)
{
    const uint32_t cap = capacity(ring);
    const uint32_t sent = load(sentWord(ring)) % (2 * cap);
    const uint32_t at = sent % cap;
    const uint32_t first = std::min(length, cap - at);
    std::memcpy(data(ring) + at, bytes, first);
    std::memcpy(data(ring), static_cast<const unsigned char *>(bytes) + first, length - first);
    __atomic_store_n(sentWord(ring), (sent + length) % (2 * cap), __ATOMIC_RELEASE);
}

void ChannelRings::copyOut(int ring, uint32_t at, void *out, uint32_t length) const
{
    const uint32_t cap = capacity(ring);
    at %= cap;
    const uint32_t first = std::min(length, cap - at);
    std::memcpy(out, data(ring) + at, first);
    std::memcpy(static_cast<unsigned char *>(out) + first, data(ring), length - first);
}

void ChannelRings::peek(int ring, int reader, void *out, uint32_t length) const
{
    copyOut(ring, load(takenWord(ring, reader)) % (2 * capacity(ring)), out, length);
}

void ChannelRings::take(int ring, int reader, void *out, uint32_t length)
{
    const uint32_t span = 2 * capacity(ring);
    const uint32_t taken = load(takenWord(ring, reader)) % span;
    copyOut(ring, taken, out, length);
    __atomic_store_n(takenWord(ring, reader), (taken + length) % span, __ATOMIC_RELEASE);
}

} // namespace zozo::scram
