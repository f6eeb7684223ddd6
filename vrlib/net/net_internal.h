// Private records of the networked users: the network record in the network
// arena, the process-wide control that outlives it, and the seams between
// the files of this folder.
#ifndef ZOZO_NET_INTERNAL_H
#define ZOZO_NET_INTERNAL_H

#include "core/runtime.h"
#include "net/user_table.h"
#include "zozo_config.h"
#include "zozo_net.h"

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>

// The network record, in the network arena. Made by ZOZONetInitData on the
// application thread before any other runtime thread exists.
struct _ZOZOnetdata {
    // Application senders queue on sendRequestSema; the network thread lets
    // one in per waiter and waits on sendReadySema while it fills outBuffer.
    int sendRequestSema;
    int sendReadySema;
    unsigned char *outBuffer; // bufferSize + 8; written by the sender let in
    int outLength;            // bytes after the id; written with outBuffer

    // Receive ring: the network thread fills the slot at writeIndex, then
    // stores its data length (release); a reader takes the slot at readIndex
    // when its length is non-zero (acquire) and stores 0 to free it.
    unsigned char **ringBuffer; // numBuffers slots of bufferSize + 8 (id, data)
    int *ringLength;            // per slot: bytes of data after the id; 0 = free
    int writeIndex;             // network thread only
    int readIndex;              // readers, under Control::readerLock

    // Callbacks; written by the registration functions and copied by the
    // network thread, both under Control::callbackLock.
    ZOZOCALLBACK addUserFn;
    void *addUserArg;
    ZOZOCALLBACK deleteUserFn;
    void *deleteUserArg;
    ZOZOCALLBACK appDataFn;
    void *appDataArg;

    int running; // atomic word: set once the network thread has started

    // The transport: its send and receive and the two channels' handles.
    // Network thread only.
    int (*send)(int channel, const void *data, int length);
    int (*receive)(int channel, void *buffer, int size);
    int libChannel;
    int appChannel;

    int bufferSize; // ZOZO_NET_BUFFERSIZE at configuration
    int numBuffers; // ZOZO_NET_NUMBUFFERS at configuration
};

namespace zozo::net {

// Results of a transport's receive besides a packet's length.
constexpr int kReceiveNothing = 0;
constexpr int kReceiveFailed = -1;  // the channel is gone (EOF, error): networking stops
constexpr int kReceiveDropped = -2; // one packet was unusable and is gone; read on

enum class NetState { Absent, Configured, Running, Stopping, Stopped };

// Process-wide control of the network, on the private heap for the whole
// life of the process, so that it is still there when the arena is gone.
struct Control {
    // Life of the arena. Every entry point that touches the arena from
    // another thread holds a use (see Use); teardown waits for the uses to end.
    std::mutex lifeLock;
    std::condition_variable lifeChanged;
    NetState state = NetState::Absent;    // under lifeLock
    int uses = 0;                         // under lifeLock
    int sendersInside = 0;                // under lifeLock: ZOZONetSend calls holding a use
    std::atomic<int> announcedSenders{0}; // senders on their way to the request semaphore
    void *arena = nullptr; // application thread (configure), network thread (teardown)

    // The user lock (ZOZONetLockUsers): user records, pointer swaps, count.
    std::mutex usersLock;
    std::unique_ptr<UserTable> table;

    std::mutex callbackLock; // the callbacks of the network record
    std::mutex readerLock;   // the ring's read side

    // The local user's first update runs once, whoever calls first.
    std::mutex localInitLock;
    std::atomic<bool> localReady{false};
    std::atomic<bool> localSampled{false};
    ZOZONETID localId{}; // written once before localReady is set

    // Whether the network thread's transport is open (ZOZONetTransportState):
    // 0 before, 1 once opened, -1 once it failed or the thread stopped.
    // Written by the network thread, read by any.
    std::atomic<int> transportState{0};

    // The network thread's clock; ZOZOGetTime unless a test sets another.
    std::atomic<double (*)(void)> clock{nullptr};
};

Control &control();
double now();            // the network's clock
double runtimeSeconds(); // its default: seconds since the runtime's start time

// A use of the arena by a thread other than the network thread. Valid only
// while the network is configured or running.
class Use {
  public:
    explicit Use(bool sender = false);
    ~Use();
    explicit operator bool() const { return m_ok; }
    Use(const Use &) = delete;
    Use &operator=(const Use &) = delete;

  private:
    bool m_ok = false;
    bool m_sender = false;
};

// Local user (local_user.cpp). ensureLocalUser makes the local id and entry 0
// once; with wait false it gives up when another thread is making them.
bool ensureLocalUser(bool wait);

// Teardown (net_data.cpp): waits for every use, lets waiting senders go
// without sending their data, releases the semaphores and the arena.
void releaseNetwork();
void releaseWaitingSenders();

// The network thread (net_thread.cpp).
void *networkThread(void *);
bool onNetworkThread();
bool networkThreadStarted(); // ZOZONetStart made the thread
void wakeNetworkThread();
void sendAppPacket(_ZOZOnetdata *net, const void *data, int length);

// Transports (transport_*.cpp): each fills the record's send, receive and
// channels, or prints why not and returns false.
struct Transport {
    ZOZOID id;
    bool (*init)(ZOZO_CONFIG_ST *config, _ZOZOnetdata *net);
    void (*service)(_ZOZOnetdata *net, double now); // once per pass; may be null
    void (*close)(_ZOZOnetdata *net);
};
const Transport *findTransport(ZOZOID id);
bool mcastInit(ZOZO_CONFIG_ST *config, _ZOZOnetdata *net);
bool tcpInit(ZOZO_CONFIG_ST *config, _ZOZOnetdata *net);
void tcpService(_ZOZOnetdata *net, double now);
void tcpClose(_ZOZOnetdata *net);
bool udpInit(ZOZO_CONFIG_ST *config, _ZOZOnetdata *net);
void udpService(_ZOZOnetdata *net, double now);
void mcastClose(_ZOZOnetdata *net);
void udpClose(_ZOZOnetdata *net);

// A datagram receive that tells a packet longer than the buffer from one that
// fits (shared by the multicast and UDP transports). `from` may be null.
int receiveDatagram(const char *function, int fd, void *buffer, int size, uint32_t *from);

} // namespace zozo::net

extern "C" {
// Sets the network's clock (null: seconds since the runtime's start, as
// ZOZOGetTime); for tests of the 60-second rule.
void ZOZONetSetClock(double (*clock)(void));
}

#endif
