// The Scramnet lock and its owner ids.
#include "distrib/scram/scram_lock.h"

#include <atomic>
#include <bitset>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <pthread.h>
#include <unistd.h>

#include "distrib/scram/scram_block.h"
#include "distrib/scram/scram_wait.h"

namespace zozo::scram {
namespace {

// Thread slots of this process. Guarded by a spin flag rather than a mutex
// so that a child made by fork, which inherits the flag as it was, can
// simply clear it.
std::atomic<bool> g_slotsBusy{false};
std::bitset<kMaxThreadSlot + 1> g_slotsUsed; // guarded by g_slotsBusy; slot 0 never used

// Counts forks, so that a thread's cached id, which holds the process id, is
// rebuilt in a child.
std::atomic<unsigned> g_forks{0};

class SlotGuard {
  public:
    SlotGuard()
    {
        while (g_slotsBusy.exchange(true, std::memory_order_acquire))
            sched_yield();
    }
    ~SlotGuard() { g_slotsBusy.store(false, std::memory_order_release); }
    SlotGuard(const SlotGuard &) = delete;
    SlotGuard &operator=(const SlotGuard &) = delete;
};

void afterForkInChild()
{
    g_slotsBusy.store(false, std::memory_order_relaxed);
    g_forks.fetch_add(1, std::memory_order_relaxed);
}

const bool g_atforkRegistered = [] {
    pthread_atfork(nullptr, nullptr, afterForkInChild);
    return true;
}();

// One per thread that ever asks for its id; the slot goes back when the
// thread ends, so ids stay unique among the living threads.
struct ThreadSlot {
    uint32_t slot = 0;
    uint32_t id = 0;
    unsigned forks = ~0u;

    ~ThreadSlot()
    {
        if (slot == 0)
            return;
        SlotGuard guard;
        g_slotsUsed.reset(slot);
    }
};
thread_local ThreadSlot t_slot;

uint32_t takeSlot()
{
    SlotGuard guard;
    for (uint32_t i = 1; i <= kMaxThreadSlot; i++)
        if (!g_slotsUsed.test(i)) {
            g_slotsUsed.set(i);
            return i;
        }
    return 0;
}

[[noreturn]] void giveUp(_ZOZOscramdata *s, const char *function, uint32_t *word, uint32_t owner)
{
    ZOZOFPrintf(stderr,
                "VURE ERROR (%s): Scramnet lock at offset %ld held by process %d for more than "
                "%.1f s; giving up\n",
                function,
                s && s->memory ? static_cast<long>(reinterpret_cast<char *>(word) - s->memory)
                               : -1L,
                static_cast<int>(ownerProcess(owner)), waitSeconds());
    endNode(s);
}

// A holder that can never release: its process has ended, or it is not
// attached to the block any more (we are the only process attached).
const char *deadHolder(_ZOZOscramdata *s, uint32_t owner)
{
    pid_t pid = ownerProcess(owner);
    if (pid == getpid())
        return nullptr;
    if (processEnded(pid))
        return "has ended";
    if (s && s->shmid >= 0 && attachedProcesses(s) == 1)
        return "is no longer attached to the block";
    return nullptr;
}

} // namespace

uint32_t ownerId()
{
    unsigned forks = g_forks.load(std::memory_order_relaxed);
    if (t_slot.id != 0 && t_slot.forks == forks)
        return t_slot.id;
    if (t_slot.slot == 0)
        t_slot.slot = takeSlot();
    if (t_slot.slot == 0) {
        ZOZOFPrintf(stderr,
                    "VURE ERROR (ZOZOScramID): more than %u threads of this process use "
                    "Scramnet locks\n",
                    kMaxThreadSlot);
        endNode(record(ZOZOptr));
    }
    uint32_t pid = static_cast<uint32_t>(getpid()) & kProcessMask;
    t_slot.id = pid << kThreadSlotBits | t_slot.slot;
    t_slot.forks = forks;
    return t_slot.id;
}

pid_t ownerProcess(uint32_t id)
{
    return static_cast<pid_t>((id & ~kSleepersBit) >> kThreadSlotBits);
}

bool processEnded(pid_t pid)
{
    if (pid <= 0)
        return true;
    char path[40];
    std::snprintf(path, sizeof path, "/proc/%d/stat", static_cast<int>(pid));
    FILE *f = std::fopen(path, "r");
    if (!f)
        return errno == ENOENT;
    char text[512];
    size_t n = std::fread(text, 1, sizeof text - 1, f);
    std::fclose(f);
    text[n] = '\0';
    // "pid (name) S ...": the name may hold blanks and parentheses.
    const char *close = std::strrchr(text, ')');
    if (!close || close[1] != ' ')
        return false;
    return close[2] == 'Z' || close[2] == 'X';
}

bool lockWord(_ZOZOscramdata *s, uint32_t *word, const char *function)
{
    const uint32_t me = ownerId();
    if ((__atomic_load_n(word, __ATOMIC_ACQUIRE) & ~kSleepersBit) == me)
        return false;
    writeRegister(s, kRegLockState, kRegLocking);
    uint32_t expected = 0;
    if (__atomic_compare_exchange_n(word, &expected, me, false, __ATOMIC_ACQUIRE,
                                    __ATOMIC_RELAXED)) {
        writeRegister(s, kRegLockState, kRegLocked);
        return true;
    }
    for (int i = 0; i < kSpinRounds; i++) {
        cpuPause();
        expected = 0;
        if (__atomic_load_n(word, __ATOMIC_RELAXED) == 0 &&
            __atomic_compare_exchange_n(word, &expected, me, false, __ATOMIC_ACQUIRE,
                                        __ATOMIC_RELAXED)) {
            writeRegister(s, kRegLockState, kRegLocked);
            return true;
        }
    }
    // Sleep. Having slept, take the lock with the sleepers bit set: others
    // may still sleep on it, and the release must wake them.
    const Clock::time_point deadline =
        Clock::now() +
        std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(waitSeconds()));
    for (;;) {
        uint32_t v = __atomic_load_n(word, __ATOMIC_RELAXED);
        if (v == 0) {
            expected = 0;
            if (__atomic_compare_exchange_n(word, &expected, me | kSleepersBit, false,
                                            __ATOMIC_ACQUIRE, __ATOMIC_RELAXED))
                break;
            continue;
        }
        if (!(v & kSleepersBit)) {
            expected = v;
            if (!__atomic_compare_exchange_n(word, &expected, v | kSleepersBit, false,
                                             __ATOMIC_RELAXED, __ATOMIC_RELAXED))
                continue;
            v |= kSleepersBit;
        }
        sleepOnWord(word, v, kSleepSlice);
        if (__atomic_load_n(word, __ATOMIC_RELAXED) != v)
            continue;
        if (const char *why = deadHolder(s, v)) {
            expected = v;
            if (__atomic_compare_exchange_n(word, &expected, me | kSleepersBit, false,
                                            __ATOMIC_ACQUIRE, __ATOMIC_RELAXED)) {
                ZOZOFPrintf(stderr,
                            "VURE WARNING (%s): the Scramnet lock was held by process %d, which "
                            "%s; taking it over\n",
                            function, static_cast<int>(ownerProcess(v)), why);
                break;
            }
            continue;
        }
        if (Clock::now() >= deadline)
            giveUp(s, function, word, v);
    }
    writeRegister(s, kRegLockState, kRegLocked);
    return true;
}

void unlockWord(uint32_t *word)
{
    uint32_t old = __atomic_exchange_n(word, 0u, __ATOMIC_RELEASE);
    if (old & kSleepersBit)
        wakeWord(word, 1);
}

} // namespace zozo::scram

using namespace zozo::scram;

namespace {

// A word of the open block, 4-byte aligned; null (with a message) otherwise.
uint32_t *blockWord(ZOZO_ST *zozo, unsigned int *word, const char *function)
{
    _ZOZOscramdata *s = record(zozo);
    if (s == nullptr || !s->open.load(std::memory_order_acquire)) {
        ZOZOFPrintf(stderr, "VURE ERROR (%s): Scramnet not initialized\n", function);
        return nullptr;
    }
    auto *p = reinterpret_cast<char *>(word);
    if (p < s->memory || p + sizeof(uint32_t) > s->memory + s->memSize ||
        (p - s->memory) % 4 != 0) {
        ZOZOFPrintf(stderr, "VURE ERROR (%s): %p is not a word of the Scramnet memory\n", function,
                    static_cast<void *>(word));
        return nullptr;
    }
    return reinterpret_cast<uint32_t *>(word);
}

} // namespace

extern "C" {

void ZOZOScramLock(ZOZO_ST *zozo)
{
    if (!ensureOpen(zozo)) {
        ZOZOFPrintf(stderr, "VURE ERROR (ZOZOScramLock): Scramnet not initialized\n");
        return;
    }
    _ZOZOscramdata *s = record(zozo);
    lockWord(s, &s->header->lockOwner, "ZOZOScramLock");
}

void ZOZOScramUnlock(ZOZO_ST *zozo)
{
    _ZOZOscramdata *s = record(zozo);
    if (s != nullptr && s->open.load(std::memory_order_acquire))
        unlockWord(&s->header->lockOwner);
}

void ZOZOScramSetLock(ZOZO_ST *zozo, unsigned int *word)
{
    if (uint32_t *w = blockWord(zozo, word, "ZOZOScramSetLock"))
        lockWord(record(zozo), w, "ZOZOScramSetLock");
}

void ZOZOScramUnsetLock(ZOZO_ST *zozo, unsigned int *word)
{
    if (uint32_t *w = blockWord(zozo, word, "ZOZOScramUnsetLock"))
        unlockWord(w);
}

unsigned int ZOZOScramID(ZOZO_ST *) { return ownerId(); }

} // extern "C"
