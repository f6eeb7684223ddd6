// Opening, attaching and closing the simulated Scramnet block.
//
// Who initialises the header is judged from the segment itself: a process
// that finds the header all zero, damaged, or kept by nobody (no process in
// the attach count, or no other process attached to the segment) starts a
// fresh table; everybody else joins the table that is there. The judgement
// is made under the header lock, which a waiter takes over from a holder
// that has ended, so a segment left behind by killed processes cannot keep
// the next run out.
#include "distrib/scram/scram_block.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <unistd.h>

#include "distrib/scram/scram_lock.h"
#include "distrib/scram/scram_malloc.h"

namespace zozo::scram {
namespace {

constexpr double kDefaultWaitSeconds = 10.0;
// Larger blocks are a typing error: real cards carried a few megabytes.
constexpr uint32_t kMaxMemBytes = 0x10000000;

bool distributesThroughBlock(const ZOZO_CONFIG_ST *c)
{
    return c->Distribution == ZOZO_DIST_SCRAMNET || c->AppDistribution == ZOZO_DIST_SCRAMNET;
}

bool sharesBetweenNodes(const ZOZO_CONFIG_ST *c)
{
    return c->Scramnet || distributesThroughBlock(c);
}

bool openSystemV(_ZOZOscramdata *s)
{
    const size_t total = kRegisterBytes + static_cast<size_t>(s->memSize);
    int id = shmget(static_cast<key_t>(s->key), total, IPC_CREAT | IPC_EXCL | 0600);
    bool created = id >= 0;
    if (!created && errno == EEXIST)
        id = shmget(static_cast<key_t>(s->key), total, 0600);
    if (id < 0) {
        int e = errno;
        ZOZOFPrintf(stderr, "VURE ERROR (ZOZOSimScramOpen): shmget failed (key: %d  size: %d)\n",
                    s->key, static_cast<int>(total));
        errno = e;
        perror("shmget");
        return false;
    }
    void *base = shmat(id, nullptr, 0);
    if (base == reinterpret_cast<void *>(-1)) {
        int e = errno;
        if (created)
            shmctl(id, IPC_RMID, nullptr);
        ZOZOFPrintf(stderr, "VURE ERROR (ZOZOSimScramOpen): shmat failed (key: %d  id: %d)\n",
                    s->key, id);
        errno = e;
        perror("shmat");
        return false;
    }
    s->shmid = id;
    s->created = created;
    s->registers = static_cast<uint16_t *>(base);
    s->memory = static_cast<char *>(base) + kRegisterBytes;
    return true;
}

bool openInArena(ZOZO_ST *zozo, _ZOZOscramdata *s)
{
    void *base = ZOZOipcCalloc(zozo, 1, kRegisterBytes + s->memSize);
    if (base == nullptr) {
        ZOZOFPrintf(stderr,
                    "VURE ERROR (ZOZOSimScramOpen): no room for %u bytes of Scramnet memory in "
                    "the shared arena\n",
                    s->memSize);
        return false;
    }
    s->created = true;
    s->registers = static_cast<uint16_t *>(base);
    s->memory = static_cast<char *>(base) + kRegisterBytes;
    return true;
}

// Joins the table, or starts a fresh one; under the header lock.
void attach(_ZOZOscramdata *s)
{
    lockWord(s, &s->header->lockOwner, "ZOZOSimScramOpen");
    // Counted under the lock: a process that attached meanwhile has either
    // joined the table already or waits for this lock, and finds ours.
    const int attached = attachedProcesses(s);
    HeaderView view;
    std::string problem;
    HeaderState state = readHeader(s->memory, s->memSize, &view, &problem);
    bool fresh = state != HeaderState::Valid || view.attachCount == 0 || attached <= 1;
    if (state == HeaderState::Damaged)
        ZOZOFPrintf(stderr,
                    "VURE WARNING (ZOZOSimScramOpen): the Scramnet header (key %d) is damaged: "
                    "%s; starting a fresh segment table\n",
                    s->key, problem.c_str());
    else if (state == HeaderState::Valid && fresh && !s->created)
        ZOZOFPrintf(stderr,
                    "VURE WARNING (ZOZOSimScramOpen): the Scramnet block at key %d was left "
                    "behind by processes that have ended; starting a fresh segment table\n",
                    s->key);
    uint32_t count = view.attachCount;
    if (fresh) {
        resetTable(s->memory);
        count = 0;
    } else if (count > static_cast<uint32_t>(attached - 1)) {
        // Some attachers ended without detaching: count the living.
        ZOZOFPrintf(stderr,
                    "VURE WARNING (ZOZOSimScramOpen): %u process(es) attached to the Scramnet "
                    "block at key %d ended without detaching\n",
                    count - static_cast<uint32_t>(attached - 1), s->key);
        count = static_cast<uint32_t>(attached - 1);
    }
    __atomic_store_n(&s->header->attachCount, count + 1, __ATOMIC_RELAXED);
    unlockWord(&s->header->lockOwner);
    writeRegister(s, kRegNode, static_cast<uint16_t>((s->nodeID & 0xff) << 8));
}

void close(_ZOZOscramdata *s)
{
    // Released whether or not this thread held it already: the block goes.
    lockWord(s, &s->header->lockOwner, "ZOZOScramClose");
    uint32_t count = __atomic_load_n(&s->header->attachCount, __ATOMIC_RELAXED);
    if (count > 0 && count <= kMaxAttachCount)
        count--;
    else
        count = 0;
    __atomic_store_n(&s->header->attachCount, count, __ATOMIC_RELAXED);
    unlockWord(&s->header->lockOwner);
    if (s->shmid < 0)
        return; // the runtime arena goes with the runtime
    shmdt(s->registers);
    if ((s->created || count == 0) && !s->removed.exchange(true))
        shmctl(s->shmid, IPC_RMID, nullptr);
}

} // namespace

_ZOZOscramdata *record(ZOZO_ST *zozo) { return zozo ? zozo->scram : nullptr; }

bool ensureOpen(ZOZO_ST *zozo)
{
    _ZOZOscramdata *s = record(zozo);
    if (s == nullptr)
        return false;
    if (s->open.load(std::memory_order_acquire))
        return true;
    if (s->refused)
        return false;
    std::lock_guard<std::mutex> guard(s->openMutex);
    if (s->open.load(std::memory_order_relaxed))
        return true;
    bool opened = s->key != 0 ? openSystemV(s) : openInArena(zozo, s);
    if (!opened) {
        ZOZOTerminate(1);
        return false; // another thread than the application's ends here
    }
    s->header = reinterpret_cast<Header *>(s->memory);
    s->table = s->header->table;
    attach(s);
    markRemovedWhenAllAttached(s);
    s->open.store(true, std::memory_order_release);
    return true;
}

int attachedProcesses(const _ZOZOscramdata *s)
{
    if (s->shmid < 0)
        return 1;
    shmid_ds ds{};
    if (shmctl(s->shmid, IPC_STAT, &ds) != 0)
        return 0;
    return static_cast<int>(ds.shm_nattch);
}

// The kernel's count of attachments is not a count of nodes: a forked
// child keeps its parent's, and a mapping split in two counts twice. The
// nodes that joined the table are counted in the header, so both counts
// must say that every node is in before the block's key goes; a node that
// came after that would make a block of its own and wait there alone.
void markRemovedWhenAllAttached(_ZOZOscramdata *s)
{
    if (s->shmid < 0 || s->removed.load() || s->expectedAttaches < 1)
        return;
    const uint32_t joined = __atomic_load_n(&s->header->attachCount, __ATOMIC_RELAXED);
    if (joined >= static_cast<uint32_t>(s->expectedAttaches) &&
        attachedProcesses(s) >= s->expectedAttaches && !s->removed.exchange(true))
        shmctl(s->shmid, IPC_RMID, nullptr);
}

double waitSeconds()
{
    static const double seconds = [] {
        const char *text = getenv("ZOZO_DISTRIB_TIMEOUT");
        char *end = nullptr;
        double value = text ? strtod(text, &end) : 0.0;
        return text && end != text && value > 0.0 ? value : kDefaultWaitSeconds;
    }();
    return seconds;
}

void endNode(_ZOZOscramdata *s)
{
    if (ZOZOSync)
        ZOZOSetQuit(1);
    if (s && s->shmid >= 0 && !s->removed.exchange(true))
        shmctl(s->shmid, IPC_RMID, nullptr);
    fflush(nullptr);
    _exit(1);
}

void writeRegister(_ZOZOscramdata *s, int index, uint16_t value)
{
    if (s && s->registers && index >= 0 && index < static_cast<int>(kRegisterWords))
        __atomic_store_n(&s->registers[index], value, __ATOMIC_RELAXED);
}

bool configurationUsesBlock(const ZOZO_CONFIG_ST *c)
{
    return sharesBetweenNodes(c) || ZOZOOptionValue(ZOZO_SCRAMNET_ARENASIZE) > 0;
}

std::string configurationProblem(const ZOZO_CONFIG_ST *c)
{
    char text[256];
    if (c->ScramnetMemSize < static_cast<int>(kFirstSegment) ||
        static_cast<uint32_t>(c->ScramnetMemSize) > kMaxMemBytes) {
        std::snprintf(text, sizeof text, "scramnetmemsize %d is outside %u .. %u",
                      c->ScramnetMemSize, kFirstSegment, kMaxMemBytes);
        return text;
    }
    if (c->SimScramKey == 0 && c->DistribNodes > 1 && sharesBetweenNodes(c)) {
        std::snprintf(text, sizeof text,
                      "simscramkey 0 keeps the Scramnet block inside one process, so %d nodes "
                      "cannot share it; give every node the same simscramkey",
                      c->DistribNodes);
        return text;
    }
    return std::string();
}

} // namespace zozo::scram

using namespace zozo::scram;

extern "C" {

void ZOZOScramInit(ZOZO_ST *zozo)
{
    if (zozo == nullptr || zozo->config == nullptr || zozo->scram != nullptr)
        return;
    auto *s = new (std::nothrow) _ZOZOscramdata;
    if (s == nullptr) {
        ZOZOFPrintf(stderr, "VURE ERROR (ZOZOScramInit): memory allocation failed\n");
        ZOZOTerminate(1);
        return;
    }
    const ZOZO_CONFIG_ST *c = zozo->config;
    s->key = c->SimScramKey;
    s->memSize = static_cast<uint32_t>(c->ScramnetMemSize) & ~3u;
    s->prefix = static_cast<uint16_t>(c->ScramnetPrefix);
    s->nodeID = c->DistribID;
    // Nodes of a cluster are all known: once every one has attached, the
    // segment is marked for removal and goes with the last of them, however
    // they end. A cluster of one is its own last node, at once. Programs
    // sharing a block by key without a cluster may come at any time, so
    // theirs stays until the creator closes it (0: never marked at attach).
    const bool cluster =
        sharesBetweenNodes(c) && (c->DistribNodes > 1 || distributesThroughBlock(c));
    s->expectedAttaches = cluster ? (c->DistribNodes > 1 ? c->DistribNodes : 1) : 0;
    zozo->scram = s;
    std::string problem = configurationProblem(c);
    if (!problem.empty()) {
        ZOZOFPrintf(stderr, "VURE ERROR (ZOZOScramInit): %s; Scramnet is not used\n",
                    problem.c_str());
        s->refused = true;
        return;
    }
    if (configurationUsesBlock(c))
        ensureOpen(zozo);
}

int ZOZOScramOpen(ZOZO_ST *zozo) { return ensureOpen(zozo) ? 1 : 0; }

int ZOZOSimScramOpen(ZOZO_ST *zozo) { return ZOZOScramOpen(zozo); }

void ZOZOScramClose(ZOZO_ST *zozo)
{
    _ZOZOscramdata *s = record(zozo);
    if (s == nullptr)
        return;
    releaseAllocator(s);
    if (s->open.load(std::memory_order_acquire))
        close(s);
    zozo->scram = nullptr;
    delete s;
}

void *ZOZOScramnetVMem(ZOZO_ST *zozo) { return ensureOpen(zozo) ? record(zozo)->memory : nullptr; }

unsigned short *ZOZOScramnetRegisters(ZOZO_ST *zozo)
{
    return ensureOpen(zozo) ? record(zozo)->registers : nullptr;
}

} // extern "C"
