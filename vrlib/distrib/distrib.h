// The distribution record, its channels and the transport table. One record
// per runtime, on the private heap; made by ZOZODistribConfigure on the
// application thread before any other runtime thread exists.
#ifndef ZOZO_DISTRIB_DISTRIB_H
#define ZOZO_DISTRIB_DISTRIB_H

#include <atomic>
#include <memory>
#include <mutex>
#include <pthread.h>
#include <string>

#include "core/runtime.h"
#include "distrib/wire.h"
#include "zozo_distrib.h"

// One transport: a row of the transport table. Each entry returns 1 on
// success (read: the bytes read) and 0 when the node is shutting down and the
// peer went away; every other failure is fatal inside the transport, with a
// message naming the peer and the channel. `node` of read is the slave to
// read from on the master (kAnyNode: whichever slave has data first, the
// lowest id winning); a slave always reads from the master.
struct ZOZODistribProtocol {
    ZOZOID id;
    int (*init)(_ZOZOdistribdata *d, int library);
    int (*open)(_ZOZOdistribdata *d, int channel);
    void (*close)(_ZOZOdistribdata *d, int channel);
    int (*writeToSlaves)(_ZOZOdistribdata *d, int channel, const void *data, int length);
    int (*writeToMaster)(_ZOZOdistribdata *d, int channel, const void *data, int length);
    int (*read)(_ZOZOdistribdata *d, int channel, int node, void *buffer, int length);
};

// Rows end with an id of 0. One row per transport file pair.
extern const ZOZODistribProtocol ZOZODistribProtocolTable[];
const ZOZODistribProtocol *ZOZODistribFindProtocol(ZOZOID id);

namespace zozo::distrib {

constexpr int kAnyNode = -1;
constexpr int kMasterNode = 0;

inline int slotOf(int channel) { return channel - ZOZO_DISTRIB_MIN_CHANNEL; }
inline bool validChannel(int channel)
{
    return channel >= ZOZO_DISTRIB_MIN_CHANNEL && channel <= ZOZO_DISTRIB_MAX_CHANNEL;
}

// What one transport keeps of one channel on this node (its sockets, its
// peers' addresses, its place in the block): each transport derives its own
// record from this and alone looks inside it.
struct ChannelState {
    virtual ~ChannelState() = default;
};

// What one transport keeps for the whole node (its master host, its base
// port), made by its init.
struct TransportState {
    virtual ~TransportState() = default;
};

// Rows of the transport table, the closing row left out.
constexpr int kTransportRows = 3;

} // namespace zozo::distrib

// One channel: what every transport has of it. Written by the thread that
// opens it (before it is used) and afterwards only by the one thread that
// uses the channel at a time on this node; `sequence` keeps multi-step
// exchanges (barriers, display-data passes) of different threads from
// interleaving.
struct _ZOZOdistribchannel {
    std::string peerName[ZOZO_DISTRIB_MAX_NODES]; // by node id, for messages
    // The transport's own part, made by its open (or, for a channel the
    // master prepares from its start, by its init).
    std::unique_ptr<zozo::distrib::ChannelState> state;
    std::mutex sequence;
};

// The distribution record.
// Configuration part (numNodes .. transportState): written by
// ZOZODistribConfigure and the transports' init (application thread, before
// other threads); read-only afterwards. channelTransport: written by the
// opener of a channel, read by its users (atomic: the display-data pass asks
// from any thread whether channel -3 is open). frame: the master display
// thread's (fills and sends, receives, saves) only. adminThread: the
// application thread's (start and join). wakeFd: made at configuration,
// written once at exit.
struct _ZOZOdistribdata {
    int numNodes = 0;
    int nodeID = 0;
    const ZOZODistribProtocol *libraryTransport = nullptr;
    const ZOZODistribProtocol *appTransport = nullptr;
    // By row of the transport table.
    std::unique_ptr<zozo::distrib::TransportState> transportState[zozo::distrib::kTransportRows];
    std::atomic<const ZOZODistribProtocol *> channelTransport[ZOZO_DISTRIB_NUM_CHANNELS];
    _ZOZOdistribchannel channels[ZOZO_DISTRIB_NUM_CHANNELS];

    unsigned char frame[ZOZO_DISTRIB_FRAME_BYTES] = {};
    int wakeFd = -1; // eventfd that wakes every wait on a peer when the node exits
    pthread_t adminThread{};
    bool adminRunning = false;

    _ZOZOdistribdata()
    {
        for (auto &t : channelTransport)
            t.store(nullptr);
    }
    bool master() const { return nodeID == 0; }
    _ZOZOdistribchannel &channel(int c) { return channels[zozo::distrib::slotOf(c)]; }
};

namespace zozo::distrib {

// The transport's record for the whole node, made on first use (its init).
template <class State> State &transportState(_ZOZOdistribdata *d, ZOZOID transport)
{
    const ZOZODistribProtocol *row = ZOZODistribFindProtocol(transport);
    auto &slot = d->transportState[row - ZOZODistribProtocolTable];
    if (!slot)
        slot = std::make_unique<State>();
    return static_cast<State &>(*slot);
}

// The transport's record of one channel, made on first use (its open, or its
// init for the channels prepared early). A channel keeps its transport for
// the whole run, so the record is always the caller's own kind.
template <class State> State &channelState(_ZOZOdistribdata *d, int channel)
{
    auto &slot = d->channel(channel).state;
    if (!slot)
        slot = std::make_unique<State>();
    return static_cast<State &>(*slot);
}

} // namespace zozo::distrib

// Internal seams of the distribution layer (vrlib/distrib only).
namespace zozo::distrib {

_ZOZOdistribdata *record(); // null without a runtime or record

// Channel operations that name the peer: the master reads from one slave
// (or kAnyNode); a slave ignores `node`. Same results as the transport's.
int readFrom(int channel, int node, void *buffer, int length);
int writeAll(int channel, const void *data, int length);

// Barrier steps. The master reads exactly one byte from each slave, in
// node-id order, and checks that it is `expected`; then it releases them
// with one byte. A slave arrives with one byte and gets the release byte
// back (0 when the node is shutting down and the master went away).
// With `stop_asked`, a slave's kStopAskedByte counts as arrived too and
// sets *stop_asked.
bool collect(int channel, unsigned char expected, const char *function, bool *stop_asked = nullptr);
bool release(int channel, unsigned char byte);
int arrive(int channel, const char *function, unsigned char byte = kBarrierByte);

// The channels a master prepares from its start, before any slave asks for
// them (so slaves quicker than their master wait in its socket instead of
// being refused): -2 and -1 when `transport` carries the library's
// channels, -3 when it carries the application's, and -4 too when the
// networked user's id will travel there. Calls prepare(d, channel) for each.
void prepareEarlyChannels(_ZOZOdistribdata *d, ZOZOID transport,
                          void (*prepare)(_ZOZOdistribdata *d, int channel));

} // namespace zozo::distrib

#endif
