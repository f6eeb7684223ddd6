// The network thread. Each pass: broadcast the local user when its interval
// has passed, take in state and exit packets, remove users silent for 60 s,
// send what application threads queued, take application packets into the
// ring (or hand them to the application-data callback), then rest 10 ms
// unless NetworkCPUHog is set. The rest ends early when a packet arrives or an
// application thread asks to send, so that an idle thread costs nothing and a
// busy one waits for nobody. When Quit is set it says goodbye with an exit
// packet (on a cluster only the master node, which speaks for the display)
// and releases the network.
#include "net/net_internal.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>
#include <vector>

namespace zozo::net {

namespace {

constexpr int kPassRestMs = 10;
// Broadcasts are at least one rest apart, whatever the interval: a packet
// ends the rest early, and two copies at interval 0 would otherwise answer
// each other's state packets as fast as they arrive.
constexpr double kMinBroadcastGap = kPassRestMs / 1000.0;
constexpr double kNeverBroadcast = -100000.0;

// Written once by ZOZONetStart before the thread exists.
const Transport *transport = nullptr;
std::atomic<bool> threadStarted{false};
// A pipe that wakes the resting network thread: senders write a byte, the
// thread reads them all. Made by ZOZONetStart, never closed (a sender may
// still write after the thread has gone).
int wakeFds[2] = {-1, -1};

// Rests until a packet arrives on a channel, a sender knocks, or the rest is
// over. The application channel is left out while the ring is full: its
// packets wait in the socket. A sender that knocked but has not reached the
// request semaphore yet is looked for again after a millisecond.
void rest(_ZOZOnetdata *net, bool ringFull)
{
    pollfd fds[3];
    nfds_t n = 0;
    fds[n++] = {wakeFds[0], POLLIN, 0};
    if (net->libChannel >= 0)
        fds[n++] = {net->libChannel, POLLIN, 0};
    if (net->appChannel >= 0 && !ringFull)
        fds[n++] = {net->appChannel, POLLIN, 0};
    const int ms = control().announcedSenders.load() > 0 ? 1 : kPassRestMs;
    if (poll(fds, n, ms) > 0 && (fds[0].revents & POLLIN)) {
        char drain[64];
        while (read(wakeFds[0], drain, sizeof drain) > 0) {
        }
    }
}

// Sends what each waiting sender puts in the outgoing buffer.
void serveSenders(_ZOZOnetdata *net)
{
    Control &c = control();
    while (ZOZOipcSemaVal(ZOZOptr, net->sendRequestSema) < 0) {
        ZOZOipcVSema(ZOZOptr, net->sendRequestSema);
        ZOZOipcPSema(ZOZOptr, net->sendReadySema);
        sendAppPacket(net, net->outBuffer + kIdBytes, net->outLength);
        int announced = c.announcedSenders.load();
        while (announced > 0 &&
               !c.announcedSenders.compare_exchange_weak(announced, announced - 1)) {
        }
    }
}

NetCallback callbackOf(ZOZOCALLBACK _ZOZOnetdata::*fn, void *_ZOZOnetdata::*arg)
{
    Control &c = control();
    std::lock_guard<std::mutex> hold(c.callbackLock);
    _ZOZOnetdata *net = ZOZOptr->net;
    return NetCallback{net->*fn, net->*arg};
}

void broadcastState(_ZOZOnetdata *net)
{
    ZOZO_USER_ST local;
    {
        std::lock_guard<std::mutex> users(control().usersLock);
        local = *ZOZOptr->user[0];
    }
    PacketWriter packet;
    buildStatePacket(local, &packet);
    net->send(net->libChannel, packet.data(), static_cast<int>(packet.size()));
}

// Library channel: false when the channel is gone.
bool takeStatePackets(_ZOZOnetdata *net, double now)
{
    Control &c = control();
    const NetCallback added = callbackOf(&_ZOZOnetdata::addUserFn, &_ZOZOnetdata::addUserArg);
    uint8_t buffer[kMaxLibPacket];
    for (;;) {
        int got = net->receive(net->libChannel, buffer, sizeof buffer);
        if (got == kReceiveNothing)
            return true;
        if (got == kReceiveFailed)
            return false;
        if (got > 0)
            c.table->handleLibPacket(buffer, static_cast<size_t>(got), c.localId, now, added);
    }
}

// Application channel: false when the channel is gone. *ringFull tells
// whether it stopped at a slot still in use.
bool takeAppPackets(_ZOZOnetdata *net, double now, bool *ringFull)
{
    *ringFull = false;
    Control &c = control();
    const NetCallback added = callbackOf(&_ZOZOnetdata::addUserFn, &_ZOZOnetdata::addUserArg);
    const NetCallback appData = callbackOf(&_ZOZOnetdata::appDataFn, &_ZOZOnetdata::appDataArg);
    const int slotSize = net->bufferSize + static_cast<int>(kIdBytes);
    for (;;) {
        const int slot = net->writeIndex;
        if (__atomic_load_n(&net->ringLength[slot], __ATOMIC_ACQUIRE) != 0) {
            *ringFull = true; // the rest waits in the socket
            return true;
        }
        unsigned char *packet = net->ringBuffer[slot];
        int got = net->receive(net->appChannel, packet, slotSize);
        if (got == kReceiveNothing)
            return true;
        if (got == kReceiveFailed)
            return false;
        if (got <= static_cast<int>(kIdBytes))
            continue;
        ZOZONETID id;
        std::memcpy(&id, packet, kIdBytes);
        if (sameId(id, c.localId))
            continue;
        ZOZO_USER_ST *user = c.table->findOrAdd(id, now, added);
        if (!user)
            continue;
        const int length = got - static_cast<int>(kIdBytes);
        if (appData.fn) {
            appData.fn(user, packet + kIdBytes,
                       reinterpret_cast<void *>(static_cast<intptr_t>(length)), appData.arg,
                       nullptr);
            continue;
        }
        __atomic_store_n(&net->ringLength[slot], length, __ATOMIC_RELEASE);
        net->writeIndex = (slot + 1) % net->numBuffers;
    }
}

void sayGoodbye(_ZOZOnetdata *net)
{
    PacketWriter packet;
    buildExitPacket(control().localId, &packet);
    net->send(net->libChannel, packet.data(), static_cast<int>(packet.size()));
}

// Ends the thread after releasing the transport and the network.
[[noreturn]] void stop(_ZOZOnetdata *net, int code)
{
    __atomic_store_n(&net->running, 0, __ATOMIC_RELEASE);
    control().transportState.store(-1);
    if (transport && net->libChannel >= 0)
        transport->close(net);
    releaseNetwork();
    ZOZOTerminate(code);
    abort(); // ZOZOTerminate ends this thread
}

} // namespace

bool onNetworkThread() { return ZOZOProcessType() == ZOZO_NETWORK_PROCESS; }

bool networkThreadStarted() { return threadStarted.load(std::memory_order_acquire); }

void wakeNetworkThread()
{
    if (wakeFds[1] < 0)
        return;
    const char knock = 1;
    ssize_t ignored = write(wakeFds[1], &knock, 1); // a full pipe wakes it just as well
    (void)ignored;
}

void sendAppPacket(_ZOZOnetdata *net, const void *data, int length)
{
    std::vector<unsigned char> packet(kIdBytes + static_cast<size_t>(length));
    std::memcpy(packet.data(), &control().localId, kIdBytes);
    if (length > 0)
        std::memcpy(packet.data() + kIdBytes, data, static_cast<size_t>(length));
    net->send(net->appChannel, packet.data(), static_cast<int>(packet.size()));
}

void *networkThread(void *)
{
    ZOZOSetUniqueIndex(ZOZO_NETWORK_INDEX);
    ZOZOFPrintf(stderr, "VURE networking started: PID %d TID %lu\n", ZOZOProcessID(),
                static_cast<unsigned long>(ZOZOThreadID()));
    ZOZOSetProcessType(ZOZO_NETWORK_PROCESS);
    ZOZO_CONFIG_ST *config = ZOZOConfig;
    _ZOZOnetdata *net = ZOZOptr->net;
    __atomic_store_n(&net->running, 1, __ATOMIC_RELEASE);
    {
        Control &c = control();
        std::lock_guard<std::mutex> hold(c.lifeLock);
        if (c.state == NetState::Configured)
            c.state = NetState::Running;
    }

    const bool broadcaster = ZOZODistribMaster() && config->NetworkUpdateInterval >= 0.0f;
    double lastBroadcast = kNeverBroadcast;
    ensureLocalUser(true);
    if (!transport || !transport->init(config, net))
        stop(net, 1);
    control().transportState.store(1);

    bool connected = true;
    while (connected && !ZOZOQuitRequested()) {
        const double now = zozo::net::now();
        if (broadcaster &&
            now - lastBroadcast >=
                std::max<double>(config->NetworkUpdateInterval, kMinBroadcastGap) &&
            control().localSampled.load(std::memory_order_acquire)) {
            broadcastState(net);
            lastBroadcast = now;
        }
        connected = takeStatePackets(net, now);
        control().table->removeDead(
            now, callbackOf(&_ZOZOnetdata::deleteUserFn, &_ZOZOnetdata::deleteUserArg));
        serveSenders(net);
        bool ringFull = false;
        connected = takeAppPackets(net, now, &ringFull) && connected;
        if (transport->service)
            transport->service(net, now);
        if (!config->NetworkCPUHog)
            rest(net, ringFull);
    }
    // The exit packet speaks for the whole display, so only the master node
    // sends it: a slave node that stops first (its application exits a frame
    // early) would make the other copies drop a user that is still there.
    if (connected && ZOZODistribMaster())
        sayGoodbye(net);
    stop(net, connected ? 0 : 1);
}

} // namespace zozo::net

using namespace zozo::net;

extern "C" {

int ZOZONetTransportState(void) { return control().transportState.load(); }

void ZOZONetStart(ZOZO_CONFIG_ST *config)
{
    if (!config || config->Network == ZOZO_NULL || !ZOZOptr || !ZOZOptr->net)
        return;
    if (!ZOZODistribMaster() && !ZOZOOptionValue(ZOZO_DIST_NETWORKSLAVE))
        return; // slave nodes run a network thread only with ZOZO_DIST_NETWORKSLAVE
    transport = findTransport(config->Network);
    if (!transport) {
        ZOZOFPrintf(stderr, "VURE ERROR (ZOZONetInit): Unsupported networking type: %d\n",
                    config->Network);
        ZOZONetCleanup();
        return;
    }
    if (wakeFds[0] < 0) {
        if (pipe(wakeFds) != 0) {
            perror("pipe");
            ZOZONetCleanup();
            return;
        }
        for (int fd : wakeFds)
            fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
    }
    // Slot 42 of the thread table holds the network thread, which ZOZOHalt joins.
    threadStarted.store(true, std::memory_order_release);
    int rc = pthread_create(&threadPID[ZOZO_TRACKER_INDEX], nullptr, networkThread, nullptr);
    if (rc != 0) {
        threadStarted.store(false, std::memory_order_release);
        ZOZOFPrintf(stderr, "VURE ERROR (ZOZONetStart): network pthread_create failed code: %d\n",
                    rc);
        threadPID[ZOZO_TRACKER_INDEX] = 0;
        ZOZONetCleanup();
    }
}

} // extern "C"
