// The semaphore table behind semaphore and lock ids.
//
// Each semaphore is one 32-bit futex word in anonymous shared memory: the
// value, an "in use" bit and a 16-bit generation that changes whenever the
// slot is freed. Waiters sleep on that word, so removing a semaphore wakes
// them (they see the new generation and give up), and a stale id can never
// reach a slot that has since been handed out again.
//
// A waiter first spins for a while: on the frame path the other side of a
// hand-off is usually running on another core and answers within a
// microsecond, far sooner than a sleep and a wake-up. The spin budget adapts
// per semaphore, so one whose waits always end in a sleep (more threads than
// cores, or a long wait) soon stops burning a core.
#include "core/ipc_internal.h"
#include "core/runtime.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <linux/futex.h>
#include <mutex>
#include <sched.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace zozo::ipc {
namespace {

constexpr uint32_t kIndexBits = 14;
constexpr uint32_t kCapacity = 1u << kIndexBits;
constexpr uint32_t kValueMask = 0x7fff;
constexpr uint32_t kInUse = 0x8000;
constexpr uint32_t kGenShift = 16;
constexpr uint32_t kGenMask = 0xffff;

// Which waiters a wake-up is for: those waiting to take (P) or those waiting
// for the value to reach zero (V).
constexpr uint32_t kTakers = 1;
constexpr uint32_t kZeroWaiters = 2;

// In pause instructions, some 20 ns each on current x86 cores: a spin ends
// within a few microseconds, about the cost of a sleep and a wake-up.
constexpr int kSpinInitial = 100;
constexpr int kSpinMin = 4;
constexpr int kSpinMax = 400;

// One semaphore. The word is written with atomic read-modify-writes by any
// thread of any process sharing the table; the counters are only ever
// incremented and decremented by the waiters themselves, so a waiter that
// wakes after its slot has been reused leaves them balanced.
struct alignas(64) Slot {
    std::atomic<uint32_t> word;     // generation << 16 | in use | value; the futex word
    std::atomic<uint32_t> waitingP; // threads in P that found the value 0
    std::atomic<uint32_t> sleepingP;
    std::atomic<uint32_t> sleepingV;
    std::atomic<int32_t> spin; // adaptive spin budget, in pause instructions
    uint32_t nextFree;         // free-list link (index + 1); guarded by Table::lock
};

struct Table {
    std::atomic<uint32_t> lock; // guards freeHead, used and every nextFree
    uint32_t freeHead;          // index + 1 of the first free slot, 0 when none
    std::atomic<uint32_t> used; // slots ever handed out; grows under lock, read anywhere
    Slot slots[kCapacity];
};

std::atomic<Table *> g_table{nullptr};
int g_tableErrno = 0;
std::once_flag g_tableOnce;

Table *table()
{
    std::call_once(g_tableOnce, [] {
        // Anonymous shared memory: shared with forked children, gone with the
        // last process, never left behind on the machine.
        void *p = mmap(nullptr, sizeof(Table), PROT_READ | PROT_WRITE,
                       MAP_SHARED | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
        if (p == MAP_FAILED)
            g_tableErrno = errno;
        else
            g_table.store(static_cast<Table *>(p)); // zero-filled by the kernel
    });
    return g_table.load(std::memory_order_acquire);
}

class TableLock {
  public:
    explicit TableLock(Table *t) : t_(t)
    {
        uint32_t expected = 0;
        while (!t_->lock.compare_exchange_weak(expected, 1, std::memory_order_acquire)) {
            expected = 0;
            sched_yield();
        }
    }
    ~TableLock() { t_->lock.store(0, std::memory_order_release); }
    TableLock(const TableLock &) = delete;
    TableLock &operator=(const TableLock &) = delete;

  private:
    Table *t_;
};

inline uint32_t *futexAddr(std::atomic<uint32_t> *w) { return reinterpret_cast<uint32_t *>(w); }

// Not FUTEX_PRIVATE_FLAG: the word may be shared with forked processes.
void futexWait(std::atomic<uint32_t> *w, uint32_t expected, uint32_t who)
{
    syscall(SYS_futex, futexAddr(w), FUTEX_WAIT_BITSET, expected, nullptr, nullptr, who);
}

void futexWake(std::atomic<uint32_t> *w, int count, uint32_t who)
{
    syscall(SYS_futex, futexAddr(w), FUTEX_WAKE_BITSET, count, nullptr, nullptr, who);
}

inline uint32_t valueOf(uint32_t w) { return w & kValueMask; }
inline uint32_t genOf(uint32_t w) { return w >> kGenShift; }
inline bool names(uint32_t w, uint32_t gen) { return (w & kInUse) && genOf(w) == gen; }

int makeId(uint32_t index, uint32_t gen)
{
    return static_cast<int>(((gen << kIndexBits) | index) + 1);
}

// The slot an id names and the generation it was issued for; null for ids
// that were never issued.
Slot *lookup(int id, uint32_t *gen)
{
    Table *t = g_table.load(std::memory_order_acquire);
    if (id < 1 || t == nullptr)
        return nullptr;
    uint32_t v = static_cast<uint32_t>(id) - 1;
    uint32_t index = v & (kCapacity - 1);
    *gen = v >> kIndexBits;
    if (*gen > kGenMask || index >= t->used.load(std::memory_order_acquire))
        return nullptr;
    return &t->slots[index];
}

// After a successful change of the word from `before` to `after`, wake one
// waiter of each kind the change may let through.
void wakeAfter(Slot *s, uint32_t before, uint32_t after)
{
    if (valueOf(before) == 0 && valueOf(after) > 0 &&
        s->sleepingP.load(std::memory_order_seq_cst) > 0)
        futexWake(&s->word, 1, kTakers);
    if (valueOf(before) > 0 && valueOf(after) == 0 &&
        s->sleepingV.load(std::memory_order_seq_cst) > 0)
        futexWake(&s->word, 1, kZeroWaiters);
}

// Drifts towards twice what the waits need; halves after a spin in vain.
void adaptSpin(Slot *s, int budget, int spun)
{
    int next = spun < budget ? std::min(kSpinMax, (budget + 2 * spun) / 2 + kSpinMin)
                             : std::max(kSpinMin, budget / 2);
    s->spin.store(next, std::memory_order_relaxed);
}

// Applies `step` to the word once `ready` holds: spin first, then sleep on the
// futex among the waiters of kind `who`.
template <class Ready, class Step>
SemaResult waitAndApply(Slot *s, uint32_t gen, uint32_t who, std::atomic<uint32_t> &sleepers,
                        Ready ready, Step step)
{
    bool spun = false;
    for (;;) {
        uint32_t w = s->word.load(std::memory_order_seq_cst);
        if (!names(w, gen))
            return SemaResult::Removed;
        if (ready(w)) {
            if (s->word.compare_exchange_weak(w, step(w), std::memory_order_seq_cst)) {
                wakeAfter(s, w, step(w));
                return SemaResult::Ok;
            }
            continue;
        }
        if (!spun) {
            spun = true;
            int budget = s->spin.load(std::memory_order_relaxed);
            int i = 0;
            for (; i < budget; ++i) {
                cpuRelax();
                uint32_t now = s->word.load(std::memory_order_relaxed);
                if (!names(now, gen) || ready(now))
                    break;
            }
            adaptSpin(s, budget, i);
            continue;
        }
        sleepers.fetch_add(1, std::memory_order_seq_cst);
        futexWait(&s->word, w, who);
        sleepers.fetch_sub(1, std::memory_order_relaxed);
    }
}

} // namespace

void cpuRelax()
{
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#endif
}

void futexWait(void *word, uint32_t expected)
{
    syscall(SYS_futex, word, FUTEX_WAIT, expected, nullptr, nullptr, 0);
}

void futexWakeAll(void *word)
{
    syscall(SYS_futex, word, FUTEX_WAKE, INT_MAX, nullptr, nullptr, 0);
}

int onlineCpus()
{
    static const int cpus = [] {
        long n = sysconf(_SC_NPROCESSORS_ONLN);
        return n > 0 ? static_cast<int>(n) : 1;
    }();
    return cpus;
}

int errnoOf(SemaResult r)
{
    switch (r) {
    case SemaResult::Ok: return 0;
    case SemaResult::Invalid: return EINVAL;
    case SemaResult::Removed: return EIDRM;
    case SemaResult::Range: return ERANGE;
    }
    return EINVAL;
}

int semaCreate(int initial, SemaResult *why)
{
    if (initial < 0 || initial > kSemaMaxValue) {
        *why = SemaResult::Range;
        errno = ERANGE;
        return 0;
    }
    Table *t = table();
    if (t == nullptr) {
        *why = SemaResult::Invalid;
        errno = g_tableErrno;
        return 0;
    }
    TableLock guard(t);
    uint32_t index;
    if (t->freeHead != 0) {
        index = t->freeHead - 1;
        t->freeHead = t->slots[index].nextFree;
    } else if (t->used.load(std::memory_order_relaxed) < kCapacity) {
        index = t->used.load(std::memory_order_relaxed);
    } else {
        *why = SemaResult::Invalid;
        errno = ENOSPC; // as semget when SEMMNI is reached
        return 0;
    }
    Slot &s = t->slots[index];
    uint32_t gen = genOf(s.word.load(std::memory_order_relaxed));
    s.spin.store(kSpinInitial, std::memory_order_relaxed);
    s.word.store((gen << kGenShift) | kInUse | static_cast<uint32_t>(initial),
                 std::memory_order_release);
    if (index == t->used.load(std::memory_order_relaxed))
        t->used.store(index + 1, std::memory_order_release);
    *why = SemaResult::Ok;
    return makeId(index, gen);
}

SemaResult semaDestroy(int id)
{
    uint32_t gen;
    Slot *s = lookup(id, &gen);
    if (s == nullptr)
        return SemaResult::Invalid;
    Table *t = g_table.load(std::memory_order_acquire);
    TableLock guard(t);
    uint32_t w = s->word.load(std::memory_order_relaxed);
    if (!names(w, gen))
        return SemaResult::Invalid;
    s->word.store(((gen + 1) & kGenMask) << kGenShift, std::memory_order_seq_cst);
    futexWake(&s->word, INT_MAX, FUTEX_BITSET_MATCH_ANY);
    uint32_t index = static_cast<uint32_t>(s - t->slots);
    s->nextFree = t->freeHead;
    t->freeHead = index + 1;
    return SemaResult::Ok;
}

SemaResult semaP(int id)
{
    uint32_t gen;
    Slot *s = lookup(id, &gen);
    if (s == nullptr)
        return SemaResult::Invalid;
    uint32_t w = s->word.load(std::memory_order_relaxed);
    if (!names(w, gen))
        return SemaResult::Invalid;
    auto ready = [](uint32_t v) { return valueOf(v) > 0; };
    auto step = [](uint32_t v) { return v - 1; };
    // Uncontended: take it without registering as a waiter.
    while (ready(w)) {
        if (s->word.compare_exchange_weak(w, step(w), std::memory_order_seq_cst)) {
            wakeAfter(s, w, step(w));
            return SemaResult::Ok;
        }
        if (!names(w, gen))
            return SemaResult::Invalid;
    }
    s->waitingP.fetch_add(1, std::memory_order_seq_cst);
    SemaResult r = waitAndApply(s, gen, kTakers, s->sleepingP, ready, step);
    s->waitingP.fetch_sub(1, std::memory_order_seq_cst);
    return r;
}

SemaResult semaV(int id)
{
    uint32_t gen;
    Slot *s = lookup(id, &gen);
    if (s == nullptr || !names(s->word.load(std::memory_order_relaxed), gen))
        return SemaResult::Invalid;
    return waitAndApply(
        s, gen, kZeroWaiters, s->sleepingV, [](uint32_t v) { return valueOf(v) == 0; },
        [](uint32_t v) { return v + 1; });
}

SemaResult semaSet(int id, int value)
{
    if (value < 0 || value > kSemaMaxValue)
        return SemaResult::Range;
    uint32_t gen;
    Slot *s = lookup(id, &gen);
    if (s == nullptr)
        return SemaResult::Invalid;
    uint32_t w = s->word.load(std::memory_order_relaxed);
    for (;;) {
        if (!names(w, gen))
            return SemaResult::Invalid;
        uint32_t next = (w & ~kValueMask) | static_cast<uint32_t>(value);
        if (next == w)
            return SemaResult::Ok;
        if (s->word.compare_exchange_weak(w, next, std::memory_order_seq_cst)) {
            wakeAfter(s, w, next);
            return SemaResult::Ok;
        }
    }
}

int semaValue(int id)
{
    uint32_t gen;
    Slot *s = lookup(id, &gen);
    if (s == nullptr)
        return 0;
    uint32_t w = s->word.load(std::memory_order_seq_cst);
    if (!names(w, gen))
        return 0;
    if (valueOf(w) > 0)
        return static_cast<int>(valueOf(w));
    return -static_cast<int>(s->waitingP.load(std::memory_order_seq_cst));
}

} // namespace zozo::ipc
