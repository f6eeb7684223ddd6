// Cluster distribution: the record, node roles, start-up and exit, and the
// channel operations every transport sits behind (open, close, write, read,
// barrier).
//
// Channels -1 and -2 use the library transport (Distribution), every other
// channel the application transport (AppDistribution). A channel that was
// never opened does nothing: writes are dropped and reads return 0, so a
// single node runs the same code as a cluster.
#include "distrib/distrib.h"

#include <cerrno>
#include <cstdlib>
#include <sys/eventfd.h>
#include <unistd.h>

#include "core/displaydata.h"
#include "distrib/display_data_channel.h"
#include "distrib/peer.h"
#include "distrib/sockets.h"
#include "distrib/wire.h"
#include "zozo_config.h"
#include "zozo_tracking.h"

namespace zozo::distrib {

// Null until a runtime exists and ZOZODistribConfigure has attached its record; every caller below
// checks for it, so a node without distribution takes the same paths and simply does nothing.
_ZOZOdistribdata *record() { return ZOZOptr ? ZOZOptr->distrib : nullptr; }

namespace {

// Channels -1 and -2 go to the library transport and every other channel to the application
// transport; either pointer is null when that distribution is not configured, so callers test the
// result.
const ZOZODistribProtocol *transport_for(const _ZOZOdistribdata *d, int channel)
{
    return channel == -1 || channel == -2 ? d->libraryTransport : d->appTransport;
}

// The transport of an open channel, or null.
const ZOZODistribProtocol *opened(_ZOZOdistribdata *d, int channel)
{
    // A null record or an out-of-range channel counts as unopened. The acquire load pairs with the
    // release store in ZOZODistribOpenConnection, so a thread that sees the transport also sees
    // what its open set up.
    if (!d || !validChannel(channel))
        return nullptr;
    return d->channelTransport[slotOf(channel)].load(std::memory_order_acquire);
}

// Returns true, after printing the valid range, only for an out-of-range channel; the public entry
// points then return early.
bool bad_channel(const char *function, int channel)
{
    if (validChannel(channel))
        return false;
    ZOZOFPrintf(stderr, "VURE ERROR (%s): there is no channel %d (channels are %d .. %d)\n",
                function, channel, ZOZO_DISTRIB_MIN_CHANNEL, ZOZO_DISTRIB_MAX_CHANNEL);
    return true;
}

void read_timeout_from_environment()
{
    const char *text = getenv("ZOZO_DISTRIB_TIMEOUT");
    // An unset or empty variable keeps the current timeout. A value with trailing text fails the
    // *end check: for "5s" strtod stops at 's' and the value is refused, while "2.5" is consumed
    // whole and passed on as 2.5 seconds.
    if (!text || !*text)
        return;
    char *end = nullptr;
    double seconds = strtod(text, &end);
    if (end == text || *end != '\0') {
        ZOZOFPrintf(stderr,
                    "VURE WARNING: ZOZO_DISTRIB_TIMEOUT=\"%s\" is not a time in seconds; "
                    "keeping %s\n",
                    text, timeoutText().c_str());
        return;
    }
    ZOZODistribSetTimeout(seconds);
}

// Closes every channel, and on the transports' side also what a channel
// that was never opened holds: a master prepares some channels from its
// start (listening or bound sockets) that its run may never open.
void close_all(_ZOZOdistribdata *d)
{
    // An opened channel is closed through ZOZODistribCloseConnection, which does nothing for an
    // unopened one; the transport's close then also runs for each channel's slot, reaching what
    // was prepared without an open.
    for (int c = ZOZO_DISTRIB_MIN_CHANNEL; c <= ZOZO_DISTRIB_MAX_CHANNEL; c++) {
        ZOZODistribCloseConnection(c);
        const ZOZODistribProtocol *t = transport_for(d, c);
        if (t)
            t->close(d, c);
    }
}

} // namespace

int readFrom(int channel, int node, void *buffer, int length)
{
    _ZOZOdistribdata *d = record();
    const ZOZODistribProtocol *t = opened(d, channel);
    // A nonpositive length or an unopened channel gives 0 without calling the transport. On a
    // slave, any bytes read are reported through heardFromMaster.
    if (!t || length <= 0)
        return 0;
    int n = t->read(d, channel, node, buffer, length);
    if (n > 0 && !d->master())
        heardFromMaster();
    return n;
}

int writeAll(int channel, const void *data, int length)
{
    _ZOZOdistribdata *d = record();
    const ZOZODistribProtocol *t = opened(d, channel);
    if (!t)
        return 0;
    // A slave always writes to the master. A master with fewer than two nodes sends nothing but
    // reports success, so callers carry on as if every slave had it.
    if (!d->master())
        return t->writeToMaster(d, channel, data, length);
    if (d->numNodes < 2)
        return 1;
    return t->writeToSlaves(d, channel, data, length);
}

bool collect(int channel, unsigned char expected, const char *function, bool *stop_asked)
{
    _ZOZOdistribdata *d = record();
    const ZOZODistribProtocol *t = opened(d, channel);
    if (!t)
        return false;
    // Slaves are read one at a time in id order, so with three nodes slave 1 is waited for before
    // slave 2. A short read (shutdown) returns false with no message; a wrong byte names that
    // slave through peerFailed. kStopAskedByte passes only when stop_asked is given.
    for (int id = 1; id < d->numNodes; id++) {
        unsigned char byte = 0;
        if (t->read(d, channel, id, &byte, 1) != 1)
            return false;
        if (stop_asked && byte == kStopAskedByte) {
            *stop_asked = true;
            continue;
        }
        if (byte != expected) {
            char why[96];
            std::snprintf(why, sizeof why, "protocol error: sent byte %d where %d was expected",
                          byte, expected);
            peerFailed(function, channel, id, why);
            return false;
        }
    }
    return true;
}

bool release(int channel, unsigned char byte) { return writeAll(channel, &byte, 1) != 0; }

int arrive(int channel, const char *function, unsigned char byte)
{
    // The same byte variable carries the arrival out and the release back. The result is the
    // release byte itself, so a caller can tell a plain barrier from quit or hand-over; 0 when the
    // write or read fails or the byte is unknown.
    if (!writeAll(channel, &byte, 1))
        return 0;
    if (readFrom(channel, kMasterNode, &byte, 1) != 1)
        return 0;
    if (byte != kBarrierByte && byte != kQuitByte && byte != kHandOverByte) {
        char why[96];
        std::snprintf(why, sizeof why, "protocol error: released the barrier with byte %d", byte);
        peerFailed(function, channel, kMasterNode, why);
        return 0;
    }
    return byte;
}

} // namespace zozo::distrib

using namespace zozo::distrib;

extern "C" {

int ZOZODistribMaster(void)
{
    // Without configuration the node counts as the master, as it does with no library distribution
    // or as node id 0.
    if (!ZOZOConfig)
        return 1;
    return ZOZOConfig->Distribution == ZOZO_NULL || ZOZOConfig->DistribID == 0;
}

int ZOZODistribNumNodes(void)
{
    _ZOZOdistribdata *d = record();
    // An undistributed record has numNodes 0; this reports 1 so callers always count at least this
    // node.
    return d && d->numNodes > 0 ? d->numNodes : 1;
}

int ZOZODistribTransportAvailable(ZOZOID transport)
{
    return ZOZODistribFindProtocol(transport) != nullptr;
}

void ZOZODistribConfigure(ZOZO_ST *zozo)
{
    // A second call keeps the first record. numNodes stays 0 unless some transport is configured,
    // which makes every open a no-op. If eventfd fails, wakeFd is -1 and ZOZODistribCleanup skips
    // closing it.
    if (!zozo || zozo->distrib)
        return;
    ZOZO_CONFIG_ST *c = zozo->config;
    auto *d = new _ZOZOdistribdata;
    const bool distributed = c->Distribution != ZOZO_NULL || c->AppDistribution != ZOZO_NULL;
    d->numNodes = distributed ? c->DistribNodes : 0;
    d->nodeID = c->DistribID;
    d->libraryTransport = ZOZODistribFindProtocol(c->Distribution);
    d->appTransport = ZOZODistribFindProtocol(c->AppDistribution);
    d->wakeFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    setWakeDescriptor(d->wakeFd);
    zozo->distrib = d;
    read_timeout_from_environment();
    // The display-data table exists from start-up on, kept by the display
    // data code itself; this record only sends and receives what is in it.
}

void ZOZODistribInit(ZOZO_ST *zozo)
{
    _ZOZOdistribdata *d = record();
    if (!d || (!d->libraryTransport && !d->appTransport))
        return;
    if (d->master())
        ZOZOFPrintf(stderr, "VURE Distribution: Initializing; waiting for slave node(s)\n");
    if (ZOZOConfig->GangSwap && d->libraryTransport)
        ZOZOFPrintf(stderr,
                    "VURE WARNING: gang swap needs swap-lock hardware, which this node does not "
                    "drive; every node still waits at the software frame barrier before it "
                    "swaps\n");
    // A transport carrying both kinds of channel is initialised once, with library set to 1.
    if (d->libraryTransport)
        d->libraryTransport->init(d, 1);
    if (d->appTransport && d->appTransport != d->libraryTransport)
        d->appTransport->init(d, 0);

    // Channel -2 comes first; if it cannot open, tracking, the admin thread and display data are
    // all left undone. A slave's -3 is opened by its administration thread, while the master opens
    // it here and sends the display data that already exists before announcing the slaves.
    if (!ZOZODistribOpenConnection(-2))
        return;
    ZOZODistribInitTracking(zozo);
    if (!d->master()) {
        ZOZOFPrintf(stderr, "VURE Distribution: node %d of %d joined the master (%s)\n", d->nodeID,
                    d->numNodes, d->channel(-2).peerName[kMasterNode].c_str());
        // Display data travels only on the application transport, so only then is the admin thread
        // started; failing to start it terminates with status 1.
        if (d->appTransport && !startAdministration(d)) {
            ZOZOFPrintf(stderr, "VURE ERROR (ZOZODistribInit): distribution admin fork failed\n");
            ZOZOTerminate(1);
        }
        return;
    }
    if (!ZOZODistribOpenConnection(-3))
        return;
    sendExistingDisplayData();
    ZOZOFPrintf(stderr, "VURE Distribution: all %d slave node(s) joined\n", d->numNodes - 1);
}

void ZOZODistribExit(ZOZO_ST *)
{
    _ZOZOdistribdata *d = record();
    if (!d)
        return;
    // Peers that go away from here on are no error.
    beginShutdown();
    // The shutdown message goes out only from a master whose channel -3 is open; the one-second
    // sleep gives slaves time to read it before the channels close below.
    if (d->master() && d->appTransport && opened(d, -3)) {
        sendShutdown();
        ZOZOFPrintf(stderr, "VURE WARNING: Shutting down distributed children nodes\n");
        fflush(stderr);
        ZOZOSleep(1.0f);
    }
    // The admin thread is joined before channels close, so it is not left reading from a closed
    // channel.
    stopAdministration(d);
    wakeAll();
    close_all(d);
}

void ZOZODistribCleanup(void)
{
    // Display data is freed even when no record exists. Channels closed at exit are already
    // unopened here, so only the transports' own close runs again.
    ZOZOForEachDisplayData([](_ZOZOdisplaydata *r, void *) { ZOZOFreeDisplayData(r); }, nullptr);
    _ZOZOdistribdata *d = record();
    if (!d)
        return;
    close_all(d);
    // The wake descriptor is unregistered before its fd is closed, so no wait is left polling a
    // closed descriptor.
    setWakeDescriptor(-1);
    if (d->wakeFd >= 0)
        close(d->wakeFd);
    ZOZOptr->distrib = nullptr;
    delete d;
}

int ZOZODistribOpenConnection(int channel)
{
    if (bad_channel("ZOZODistribOpenConnection", channel))
        return 0;
    _ZOZOdistribdata *d = record();
    if (!d)
        return 1;
    const ZOZODistribProtocol *t = transport_for(d, channel);
    // No record, no transport for this channel, or fewer than two nodes gives success without
    // opening; the channel stays unopened and its writes and reads do nothing. Reopening an open
    // channel also returns 1.
    if (!t || d->numNodes < 2)
        return 1;
    if (opened(d, channel))
        return 1;
    int result = t->open(d, channel);
    if (result)
        d->channelTransport[slotOf(channel)].store(t, std::memory_order_release);
    return result;
}

void ZOZODistribCloseConnection(int channel)
{
    if (bad_channel("ZOZODistribCloseConnection", channel))
        return;
    _ZOZOdistribdata *d = record();
    const ZOZODistribProtocol *t = opened(d, channel);
    if (!t)
        return;
    // The transport is cleared before it is closed, so other threads see the channel as unopened
    // before its state goes away.
    d->channelTransport[slotOf(channel)].store(nullptr, std::memory_order_release);
    t->close(d, channel);
}

void ZOZODistribWrite(int channel, const void *data, int length)
{
    if (bad_channel("ZOZODistribWrite", channel) || length <= 0 || !data)
        return;
    writeAll(channel, data, length);
}

int ZOZODistribRead(int channel, void *buffer, int length)
{
    if (bad_channel("ZOZODistribRead", channel) || length <= 0 || !buffer)
        return 0;
    // On the master, kAnyNode reads from whichever slave has data first, the lowest id winning.
    return readFrom(channel, kAnyNode, buffer, length);
}

void ZOZODistribBarrier(int channel)
{
    if (bad_channel("ZOZODistribBarrier", channel))
        return;
    _ZOZOdistribdata *d = record();
    if (!opened(d, channel))
        return;
    // Holding the sequence lock across collect and release keeps another thread's exchange on this
    // channel from interleaving its bytes. The master releases only when every slave sent the
    // right byte.
    std::lock_guard<std::mutex> sequence(d->channel(channel).sequence);
    if (d->master()) {
        if (collect(channel, kBarrierByte, "ZOZODistribBarrier"))
            release(channel, kBarrierByte);
    } else {
        arrive(channel, "ZOZODistribBarrier");
    }
}

int ZOZODistribSwitchesDisplayData(void)
{
    _ZOZOdistribdata *d = record();
    // Display data is switched by frame only with more than one node and both transports present.
    return d && d->numNodes > 1 && d->libraryTransport && d->appTransport;
}

int ZOZODistribExchangeSensorCount(unsigned *count)
{
    _ZOZOdistribdata *d = record();
    if (!opened(d, -2))
        return 0;
    // The master sends the count as a 32-bit word and returns 0; only a slave's 1 means *count was
    // replaced with a valid count.
    if (d->master()) {
        uint32_t n = *count;
        writeAll(-2, &n, sizeof n);
        return 0;
    }
    unsigned char raw[4];
    // The master sends it once every slave has joined: a start-up wait.
    UnboundedWaits start_up;
    StartupWait report("ZOZODistribInitTracking", [d] {
        return "the master (" + d->channel(-2).peerName[kMasterNode] +
               ") to send its sensor count on channel -2, once every slave node has joined it";
    });
    int got = readFrom(-2, kMasterNode, raw, sizeof raw);
    if (got <= 0)
        return 0;
    std::string why;
    if (!ZOZODistribReadSensorCount(raw, static_cast<size_t>(got), count, &why)) {
        peerFailed("ZOZODistribInitTracking", -2, kMasterNode, "protocol error: " + why);
        return 0;
    }
    return 1;
}

} // extern "C"

namespace zozo::distrib {

void prepareEarlyChannels(_ZOZOdistribdata *d, ZOZOID transport,
                          void (*prepare)(_ZOZOdistribdata *d, int channel))
{
    // Only the master prepares channels; a slave opens its own when it needs them.
    if (!d->master())
        return;
    auto carries = [transport](const ZOZODistribProtocol *t) { return t && t->id == transport; };
    if (carries(d->libraryTransport)) {
        prepare(d, -2);
        prepare(d, -1);
    }
    if (carries(d->appTransport)) {
        prepare(d, -3);
        // Channel -4 is prepared only when a network is configured or local-data updating is on.
        if (ZOZOConfig->Network != ZOZO_NULL || ZOZOOptionValue(ZOZO_NET_UPDATELOCALDATA))
            prepare(d, -4); // the user id's, opened once at the first local update
    }
}

} // namespace zozo::distrib
