// The distributed frame: channel -1 carries the master's frame record and
// the frame barrier. Only the master display thread of each node exchanges;
// the node's other display threads wait at the draw barrier meanwhile.
//
// The run ends through the exchange itself: the master releases the last
// barrier with a distinct byte, and every node finishes that frame and
// leaves its frame loop, so no node is a frame ahead and nobody is left
// waiting for a peer. A slave follows the master, not its own Quit flag;
// only when its own Quit has been set for a whole peer timeout while the
// master runs on does it leave alone (the master then sees it go).
#include <atomic>
#include <cstring>

#include "core/displaydata.h"
#include "core/xwindow.h"
#include "distrib/display_data_channel.h"
#include "distrib/distrib.h"
#include "distrib/exchange_phases.h"
#include "distrib/peer.h"
#include "distrib/wire.h"
#include "zozo_config.h"
#include "zozo_display.h"
#include "zozo_geometry.h"
#include "zozo_tracking.h"

using namespace zozo::distrib;

namespace zozo::distrib {
std::atomic<bool> g_timeExchangePhases{false};
ExchangePhases g_lastExchange;
} // namespace zozo::distrib

namespace {

// The master display thread's: when this slave first saw its own Quit set
// while the master ran on; whether this frame's end hands a callback
// registration over (-1 until the first exchange).
bool own_quit_seen = false;
Deadline own_quit_limit;
int hand_over_this_frame = -1;

// Set by ZOZODistribRequestStop on a slave (any thread), read by its master
// display thread at every frame barrier: the arrival then asks the master to
// end the run. The master's own record of a slave's request, printed once.
std::atomic<bool> stop_requested{false};
bool stop_announced = false;

ZOZODistribFrameRecord &frame_of(_ZOZOdistribdata *d)
{
    return *reinterpret_cast<ZOZODistribFrameRecord *>(d->frame);
}

void fill(ZOZODistribFrameRecord &f)
{
    std::memset(&f, 0, sizeof f);
    ZOZODistribGetTracking(f.sensor, &f.controller);
    ZOZODistribGetNavigation(f.navigation);
    ZOZODistribGetDevice(f.device);
    f.time = ZOZOGetFrameTime();
}

// Slave: one frame record, checked before it replaces the last one.
bool receive(_ZOZOdistribdata *d)
{
    alignas(ZOZODistribFrameRecord) unsigned char raw[sizeof(ZOZODistribFrameRecord)];
    int got = 0;
    // TCP delivers the whole record in one read; UDP delivers one datagram,
    // which must be the whole record.
    got = readFrom(-1, kMasterNode, raw, sizeof raw);
    if (got <= 0)
        return false;
    // The record replaces the last one only once it has passed the check.
    std::string why;
    if (!ZOZODistribReadFrameRecord(raw, static_cast<size_t>(got), &frame_of(d), &why)) {
        peerFailed("ZOZODistribUpdateFrameData", -1, kMasterNode, "protocol error: " + why);
        return false;
    }
    return true;
}

bool slave_leaves_alone()
{
    if (!ZOZOQuitRequested())
        return false;
    if (!own_quit_seen) {
        own_quit_seen = true;
        // Not renewed by the master's frames: they are what keeps coming.
        own_quit_limit = Deadline::after(ZOZODistribGetTimeout());
        return false;
    }
    if (!own_quit_limit.passed())
        return false;
    ZOZOFPrintf(stderr,
                "VURE WARNING (ZOZODistribDisplayLoop): this node has been stopping for "
                "%s while its master runs on; it leaves the cluster\n",
                timeoutText().c_str());
    beginShutdown();
    return true;
}

} // namespace

extern "C" {

void ZOZODistribUpdateFrameData(ZOZO_ST *, int acknowledge)
{
    _ZOZOdistribdata *d = record();
    if (!d || !d->channelTransport[slotOf(-1)].load())
        return;
    if (d->master()) {
        fill(frame_of(d));
        if (!writeAll(-1, d->frame, sizeof d->frame))
            return;
        if (acknowledge)
            collect(-1, kFrameAckByte, "ZOZODistribUpdateFrameData");
        return;
    }
    if (!receive(d))
        return;
    if (acknowledge) {
        unsigned char ack = kFrameAckByte;
        writeAll(-1, &ack, 1);
    }
}

void ZOZODistribSaveFrameData(ZOZO_ST *zozo)
{
    _ZOZOdistribdata *d = record();
    if (!d)
        return;
    ZOZODistribFrameRecord &f = frame_of(d);
    float time = f.time;
    __atomic_store(ZOZOTime, &time, __ATOMIC_RELAXED); // applications read it any time
    ZOZODistribSaveNavigation(f.navigation);
    ZOZODistribSaveDevice(f.device);
    if (!d->master() || zozo->config->UseTracker)
        ZOZODistribSaveTracking(f.sensor, &f.controller);
}

void ZOZODistribUpdateSharedMem(ZOZO_ST *zozo)
{
    if (!ZOZOMasterDisplay())
        return;
    ZOZOCommonDisplayUpdate(zozo);
    ZOZODistribSaveFrameData(zozo);
    if (zozo->config->Network != ZOZO_NULL || ZOZOOptionValue(ZOZO_NET_UPDATELOCALDATA))
        ZOZONetUpdateLocalData();
}

int ZOZODistribCallbackHandOver(void) { return hand_over_this_frame; }

void ZOZODistribRequestStop(void)
{
    _ZOZOdistribdata *d = record();
    if (!d || d->master() || !d->channelTransport[slotOf(-1)].load())
        ZOZOHoldEscapeKey();
    else
        stop_requested.store(true);
}

int ZOZODistribOpenFrameChannel(void) { return ZOZODistribOpenConnection(-1); }

void ZOZODistribStartFrames(void)
{
    _ZOZOdistribdata *d = record();
    if (!d || !d->channelTransport[slotOf(-1)].load())
        return;
    if (!d->master())
        ZOZOSleep(1.0f);
    // The nodes meet here once they have all started: that takes as long as
    // the slowest start-up (a dead node is still seen at once).
    UnboundedWaits start_up;
    StartupWait report("ZOZODistribDisplayLoop", [d] {
        return d->master() ? std::string("every slave node to reach the start barrier on "
                                         "channel -1 (the slowest start-up)")
                           : "the master (" + d->channel(-1).peerName[kMasterNode] +
                                 ") to release the start barrier on channel -1";
    });
    std::lock_guard<std::mutex> sequence(d->channel(-1).sequence);
    if (d->master()) {
        if (collect(-1, kBarrierByte, "ZOZODistribDisplayLoop"))
            release(-1, kBarrierByte);
    } else {
        arrive(-1, "ZOZODistribDisplayLoop");
    }
}

int ZOZODistribExchangeFrame(ZOZO_ST *zozo)
{
    _ZOZOdistribdata *d = record();
    if (!d || !d->channelTransport[slotOf(-1)].load())
        return ZOZOQuitRequested();
    const bool display_data = ZOZODistribSwitchesDisplayData() != 0;
    std::lock_guard<std::mutex> sequence(d->channel(-1).sequence);
    PhaseMarks marks;
    if (d->master()) {
        const bool leave = ZOZOQuitRequested();
        if (leave)
            beginShutdown();
        // No display-data pass may complete between filling this record and
        // the last slave's arrival at its barrier (see display_data_channel).
        std::unique_lock<std::mutex> passes(d->channel(-3).sequence, std::defer_lock);
        if (display_data)
            passes.lock();
        if (display_data)
            ZOZOSwitchDisplayData();
        marks.mark(0);
        fill(frame_of(d));
        marks.mark(1);
        // A failed send is seen again by the barrier, which ends the frame.
        writeAll(-1, d->frame, sizeof d->frame);
        marks.mark(2);
        bool stop_asked = false;
        bool arrived = collect(-1, kBarrierByte, "ZOZODistribDisplayLoop", &stop_asked);
        marks.mark(3);
        if (stop_asked && !leave) {
            // Every node then ends as with Escape on the master: the
            // frame record takes the key to every slave.
            ZOZOHoldEscapeKey();
            if (!stop_announced)
                ZOZOPrintf("VURE: a slave node was asked to stop; the cluster ends as with "
                           "Escape on the master\n");
            stop_announced = true;
        }
        if (passes.owns_lock())
            passes.unlock();
        // A registration waiting now is handed over at this frame's end on
        // every node; one that comes later waits for the next frame.
        const bool registering =
            !leave && ZOZOipcSemaVal(zozo, zozo->disp->callbackRequestSema) < 0;
        hand_over_this_frame = registering;
        if (arrived)
            release(-1, leave ? kQuitByte : registering ? kHandOverByte : kBarrierByte);
        marks.mark(4);
        return leave || !arrived;
    }
    ZOZODistribUpdateFrameData(zozo, 0);
    marks.mark(0);
    if (display_data)
        ZOZOSwitchDisplayData();
    marks.mark(1);
    int released =
        arrive(-1, "ZOZODistribDisplayLoop", stop_requested.load() ? kStopAskedByte : kBarrierByte);
    marks.mark(2);
    hand_over_this_frame = released == kHandOverByte;
    if (released == kQuitByte || released == 0) {
        beginShutdown();
        ZOZOSetQuit(1);
        return 1;
    }
    return slave_leaves_alone();
}

} // extern "C"
