#include "distrib/scramnet_channel.h"

#include "distrib/scram/scram_lock.h"

namespace zozo::distrib::scramnet {

namespace {

std::atomic<long> g_piecesSent{0};

// The node table: process ids by node id, in the block. Made by init on the
// application thread before any channel opens.
uint32_t *g_pids = nullptr;

} // namespace

void countPiece() { g_piecesSent.fetch_add(1, std::memory_order_relaxed); }

long piecesSent() { return g_piecesSent.load(std::memory_order_relaxed); }

void put(uint32_t &word, uint32_t value)
{
    if (__atomic_exchange_n(&word, value, __ATOMIC_ACQ_REL) & kSleeper)
        scram::wakeWord(&word, 0);
}

void ring(uint32_t &bell)
{
    uint32_t old = __atomic_load_n(&bell, __ATOMIC_RELAXED);
    while (!__atomic_compare_exchange_n(&bell, &old, (old + 1) & ~kSleeper, true, __ATOMIC_ACQ_REL,
                                        __ATOMIC_RELAXED)) {
    }
    if (old & kSleeper)
        scram::wakeWord(&bell, 0);
}

void chime(uint32_t &bell)
{
    // Pairs with the waiter's fence between marking the bell and its last
    // look: either it sees what was published, or this sees its mark.
    __atomic_thread_fence(__ATOMIC_SEQ_CST);
    if (__atomic_load_n(&bell, __ATOMIC_RELAXED) & kSleeper)
        ring(bell);
}

void enterNodeTable(uint32_t *table) { g_pids = table; }

pid_t pidOf(int node)
{
    return g_pids ? static_cast<pid_t>(__atomic_load_n(&g_pids[node], __ATOMIC_RELAXED)) : 0;
}

int endedNode(int first, int last)
{
    for (int node = first; node <= last; node++) {
        pid_t pid = pidOf(node);
        if (pid > 0 && scram::processEnded(pid))
            return node;
    }
    return -1;
}

int awaitFlag(const uint32_t &flag, uint32_t value, const uint32_t *bell, int channel, int node,
              const char *function, const char *late, const Deadline &deadline, bool engaged)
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

} // namespace zozo::distrib::scramnet
