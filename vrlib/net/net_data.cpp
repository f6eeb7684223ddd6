// The network arena and its life: ZOZONetInitData checks the configuration
// and carves the user table (and, with networking on, the network record and
// its buffers) from an arena sized from those very allocations; teardown
// waits until no other thread is inside the arena before releasing it.
#include "net/net_internal.h"

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sys/time.h>

namespace zozo::net {

namespace {

// The arena hands out 4-byte aligned blocks behind a 12-byte header; records
// holding pointers want 8, so every allocation asks for 4 bytes more and is
// moved up to the next multiple of 8.
constexpr uint64_t kBlockHeader = 12;
constexpr uint64_t kArenaHeader = 12;
constexpr uint64_t kAlignSlack = 4;
constexpr uint64_t kLargestArena = 0x7fffffff;
// A datagram carries at most 65507 bytes; an application packet is the
// buffer plus the 8-byte id.
constexpr int kLargestBuffer = 65507 - 8;

uint64_t round4(uint64_t n) { return (n + 3) & ~uint64_t{3}; }

// Bytes of arena that a list of allocations takes, headers included.
struct ArenaPlan {
    uint64_t bytes = kArenaHeader;
    void add(uint64_t size, uint64_t count = 1)
    {
        bytes += count * (kBlockHeader + round4(size + kAlignSlack));
    }
};

void *alignedAlloc(void *arena, uint64_t size)
{
    void *raw = ZOZOArenaMalloc(static_cast<unsigned>(size + kAlignSlack), arena);
    if (!raw)
        return nullptr;
    uintptr_t p = (reinterpret_cast<uintptr_t>(raw) + 7) & ~uintptr_t{7};
    std::memset(reinterpret_cast<void *>(p), 0, size);
    return reinterpret_cast<void *>(p);
}

struct Sizes {
    bool network;
    uint64_t maxUsers, numBuffers, bufferSize;
};

ArenaPlan plan(const Sizes &s)
{
    ArenaPlan p;
    p.add(sizeof(unsigned));
    p.add(s.maxUsers * sizeof(ZOZO_USER_ST *));
    p.add(sizeof(ZOZO_USER_ST), s.maxUsers);
    if (s.network) {
        p.add(sizeof(_ZOZOnetdata));
        p.add(s.bufferSize + kIdBytes);
        p.add(s.numBuffers * sizeof(unsigned char *));
        p.add(s.numBuffers * sizeof(int));
        p.add(s.bufferSize + kIdBytes, s.numBuffers);
    }
    return p;
}

[[noreturn]] void refuse()
{
    ZOZOTerminate(1);
    abort(); // ZOZOTerminate does not return
}

// Values that would make a table without room for the local user, a ring
// without slots or packets no datagram can carry are refused here, before
// anything is made.
void checkConfiguration(const ZOZO_CONFIG_ST *c)
{
    const char *who = "VURE ERROR (ZOZONetInitData)";
    if (c->NetworkMaxUsers < 1) {
        ZOZOFPrintf(stderr, "%s: NetworkMaxUsers must be at least 1 (it is %d)\n", who,
                    c->NetworkMaxUsers);
        refuse();
    }
    if (c->Network == ZOZO_NULL)
        return;
    if (ZOZOOptionValue(ZOZO_NET_NUMBUFFERS) < 1) {
        ZOZOFPrintf(stderr, "%s: ZOZO_NET_NUMBUFFERS must be at least 1 (it is %d)\n", who,
                    ZOZOOptionValue(ZOZO_NET_NUMBUFFERS));
        refuse();
    }
    if (ZOZOOptionValue(ZOZO_NET_BUFFERSIZE) < 1 ||
        ZOZOOptionValue(ZOZO_NET_BUFFERSIZE) > kLargestBuffer) {
        ZOZOFPrintf(stderr, "%s: ZOZO_NET_BUFFERSIZE must be between 1 and %d (it is %d)\n", who,
                    kLargestBuffer, ZOZOOptionValue(ZOZO_NET_BUFFERSIZE));
        refuse();
    }
    const int ports[2] = {c->NetworkPort, c->NetworkAppPort};
    const char *names[2] = {"NetworkPort", "NetworkAppPort"};
    for (int i = 0; i < 2; i++) {
        if (ports[i] < 1 || ports[i] > 65535) {
            ZOZOFPrintf(stderr, "%s: %s must be between 1 and 65535 (it is %d)\n", who, names[i],
                        ports[i]);
            refuse();
        }
    }
}

[[noreturn]] void allocationFailed()
{
    ZOZOFPrintf(stderr, "VURE ERROR (ZOZONetInitData): amalloc of shared data failed\n");
    perror("amalloc");
    ZOZONetCleanup();
    refuse();
}

template <typename T> T *carve(void *arena, uint64_t bytes)
{
    void *p = alignedAlloc(arena, bytes);
    if (!p)
        allocationFailed();
    return static_cast<T *>(p);
}

} // namespace

Control &control()
{
    static Control *c = new Control; // never freed: threads may still look at it at exit
    return *c;
}

// Seconds since the runtime's start time, as ZOZOGetTime gives them, but
// without its look at Initted, which ZOZOInit sets after this thread runs.
// The start time is taken before any runtime thread is started.
double runtimeSeconds()
{
    if (!ZOZOStartTime)
        return 0.0;
    timeval t{};
    gettimeofday(&t, nullptr);
    return (static_cast<double>(t.tv_sec) - ZOZOStartTime->sec) +
           (static_cast<double>(t.tv_usec) - ZOZOStartTime->usec) / 1000000.0;
}

double now()
{
    double (*clock)(void) = control().clock.load();
    return clock ? clock() : runtimeSeconds();
}

Use::Use(bool sender) : m_sender(sender)
{
    Control &c = control();
    std::lock_guard<std::mutex> hold(c.lifeLock);
    if (c.state != NetState::Configured && c.state != NetState::Running)
        return;
    m_ok = true;
    c.uses++;
    if (sender)
        c.sendersInside++;
}

Use::~Use()
{
    if (!m_ok)
        return;
    Control &c = control();
    std::lock_guard<std::mutex> hold(c.lifeLock);
    c.uses--;
    if (m_sender)
        c.sendersInside--;
    c.lifeChanged.notify_all();
}

void releaseWaitingSenders()
{
    _ZOZOnetdata *net = ZOZOptr->net;
    while (ZOZOipcSemaVal(ZOZOptr, net->sendRequestSema) < 0) {
        ZOZOipcVSema(ZOZOptr, net->sendRequestSema);
        ZOZOipcPSema(ZOZOptr, net->sendReadySema); // its data is not sent
    }
}

void releaseNetwork()
{
    Control &c = control();
    {
        std::unique_lock<std::mutex> hold(c.lifeLock);
        if (c.state == NetState::Absent || c.state == NetState::Stopped)
            return;
        c.state = NetState::Stopping; // no new use from here on
        // Senders already inside are let through without sending, so that
        // none of them waits for a network thread that is gone.
        while (c.uses > 0) {
            if (c.sendersInside > 0 && ZOZOptr->net) {
                hold.unlock();
                releaseWaitingSenders();
                hold.lock();
            }
            c.lifeChanged.wait_for(hold, std::chrono::milliseconds(5));
        }
    }
    if (_ZOZOnetdata *net = ZOZOptr->net) {
        ZOZOipcFreeSema(ZOZOptr, net->sendRequestSema);
        ZOZOipcFreeSema(ZOZOptr, net->sendReadySema);
    }
    {
        std::lock_guard<std::mutex> users(c.usersLock);
        if (ZOZOptr->numUsers)
            __atomic_store_n(ZOZOptr->numUsers, 0u, __ATOMIC_RELEASE);
        c.table.reset();
        ZOZOptr->net = nullptr;
        ZOZOptr->user = nullptr;
        ZOZOptr->numUsers = nullptr;
    }
    ZOZODeleteUserSharedMemory(c.arena);
    std::lock_guard<std::mutex> hold(c.lifeLock);
    c.arena = nullptr;
    c.state = NetState::Stopped;
}

} // namespace zozo::net

using namespace zozo::net;

extern "C" {

void ZOZONetInitData(ZOZO_ST *zozo)
{
    if (!zozo || !zozo->config)
        return;
    const ZOZO_CONFIG_ST *config = zozo->config;
    checkConfiguration(config);
    const Sizes sizes{config->Network != ZOZO_NULL, static_cast<uint64_t>(config->NetworkMaxUsers),
                      static_cast<uint64_t>(ZOZOOptionValue(ZOZO_NET_NUMBUFFERS)),
                      static_cast<uint64_t>(ZOZOOptionValue(ZOZO_NET_BUFFERSIZE))};
    const uint64_t bytes = plan(sizes).bytes;
    if (bytes > kLargestArena) {
        ZOZOFPrintf(stderr,
                    "VURE ERROR (ZOZONetInitData): a network arena of %llu bytes is too large "
                    "(NetworkMaxUsers %d)\n",
                    static_cast<unsigned long long>(bytes), config->NetworkMaxUsers);
        refuse();
    }
    Control &c = control();
    c.arena = ZOZOUserSharedMemory(static_cast<unsigned>(bytes));
    if (!c.arena) {
        ZOZOFPrintf(stderr, "VURE ERROR (ZOZONetInitData): failed to get arena\n");
        refuse();
    }
    {
        std::lock_guard<std::mutex> hold(c.lifeLock);
        c.state = NetState::Configured;
    }

    zozo->numUsers = carve<unsigned>(c.arena, sizeof(unsigned));
    zozo->user = carve<ZOZO_USER_ST *>(c.arena, sizes.maxUsers * sizeof(ZOZO_USER_ST *));
    for (uint64_t i = 0; i < sizes.maxUsers; i++)
        zozo->user[i] = carve<ZOZO_USER_ST>(c.arena, sizeof(ZOZO_USER_ST));
    c.table = std::make_unique<UserTable>(zozo->user, zozo->numUsers,
                                          static_cast<unsigned>(sizes.maxUsers), &c.usersLock);
    if (!sizes.network)
        return;

    _ZOZOnetdata *net = carve<_ZOZOnetdata>(c.arena, sizeof(_ZOZOnetdata));
    net->bufferSize = ZOZOOptionValue(ZOZO_NET_BUFFERSIZE);
    net->numBuffers = ZOZOOptionValue(ZOZO_NET_NUMBUFFERS);
    net->outBuffer = carve<unsigned char>(c.arena, sizes.bufferSize + kIdBytes);
    net->ringBuffer = carve<unsigned char *>(c.arena, sizes.numBuffers * sizeof(unsigned char *));
    net->ringLength = carve<int>(c.arena, sizes.numBuffers * sizeof(int));
    for (uint64_t i = 0; i < sizes.numBuffers; i++)
        net->ringBuffer[i] = carve<unsigned char>(c.arena, sizes.bufferSize + kIdBytes);
    net->sendRequestSema = ZOZOipcNewSema(zozo, 0);
    net->sendReadySema = ZOZOipcNewSema(zozo, 0);
    // Ring lengths, indexes, callbacks and the running flag start at zero
    // (the blocks are zeroed); the channels are not open yet.
    net->libChannel = net->appChannel = -1;
    zozo->net = net;
}

void ZOZONetCleanup(void)
{
    if (ZOZOptr)
        releaseNetwork();
}

void ZOZONetSetClock(double (*clock)(void)) { control().clock.store(clock); }

ZOZO_USER_ST **ZOZONetUserTable(void)
{
    Use use;
    return use ? ZOZOptr->user : nullptr;
}

unsigned int ZOZONetNumUsers(void)
{
    Use use;
    if (!use || !ZOZOptr->numUsers)
        return 0;
    return __atomic_load_n(ZOZOptr->numUsers, __ATOMIC_ACQUIRE);
}

void ZOZONetLockUsers(void) { control().usersLock.lock(); }

void ZOZONetUnlockUsers(void) { control().usersLock.unlock(); }

} // extern "C"
