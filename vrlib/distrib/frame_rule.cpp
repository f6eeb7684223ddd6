// How the display threads of a cluster node keep in step with the other
// nodes: the same display frame as a lone node, with the frame-record
// exchange as its exchange phase and the distributed frame end.
//
// The exchange phase comes after every window of the node has been drawn:
// the master display thread exchanges the frame record and passes the
// cluster's frame barrier, and the node's other display threads wait for it
// at frameBarrier, so no window of any node swaps before every node has drawn
// the frame. Gang swap without swap-lock hardware keeps this same barrier.
#include "core/display_loop.h"
#include "core/runtime.h"
#include "zozo_config.h"

namespace {

// The master display thread's: the exchange's answer whether every node
// leaves after this frame.
bool leave_after_this_frame = false;

void cluster_start()
{
    if (!ZOZODistribOpenFrameChannel()) {
        leave_after_this_frame = true; // the node is exiting before its first frame
        return;
    }
    ZOZODistribStartFrames();
    float now = ZOZOGetFrameTime();
    __atomic_store(ZOZOTime, &now, __ATOMIC_RELAXED);
    __atomic_store_n(&ZOZOptr->disp->frameNumber, 0, __ATOMIC_RELEASE);
}

void cluster_exchange()
{
    if (ZOZOMasterDisplay())
        leave_after_this_frame = ZOZODistribExchangeFrame(ZOZOptr) != 0;
    ZOZOipcBarrier(ZOZOptr, ZOZOptr->disp->frameBarrier, ZOZODisplayThreadCount());
}

void cluster_frame_end() { ZOZODistribUpdateSharedMem(ZOZOptr); }

int cluster_leave_after_frame() { return leave_after_this_frame; }

} // namespace

extern "C" {

const ZOZOFrameRule ZOZODistribFrameRule = {
    cluster_start, cluster_exchange, cluster_frame_end, cluster_leave_after_frame, nullptr,
};

} // extern "C"
