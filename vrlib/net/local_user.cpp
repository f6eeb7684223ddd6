// The local user, entry 0 of the table. Its id is made once: the master node
// takes its host's address and its process id and hands them to the slave
// nodes over distribution channel -4, so that every node of one display is
// the same user to the other copies. After that, the display thread that
// publishes the sensors copies them (in the navigated world frame) and the
// controller into the record every frame.
#include "core/resolve.h"
#include "net/net_internal.h"
#include "zozo_geometry.h"

#include <algorithm>
#include <cstring>
#include <netinet/in.h>
#include <unistd.h>

namespace zozo::net {

namespace {

// The first IPv4 address of this host's name, in network byte order; 0 when
// the name has none.
uint32_t hostAddress()
{
    char name[64];
    if (gethostname(name, sizeof name) != 0)
        return 0;
    name[sizeof name - 1] = '\0'; // a name of 64 bytes or more comes back unterminated
    sockaddr_in found{};
    return zozo::resolveIPv4(name, 0, &found) ? found.sin_addr.s_addr : 0;
}

ZOZONETID ownId() { return ZOZONETID{hostAddress(), static_cast<uint32_t>(ZOZOProcessID())}; }

// The master makes the id and hands it to the slave nodes; a slave takes it.
// A slave that cannot get it whole goes on as a user of its own, saying why.
ZOZONETID makeLocalId()
{
    ZOZONETID id{};
    const bool master = ZOZODistribMaster();
    if (master)
        id = ownId();
    const int shared = ZOZODistribShareUserID(&id, sizeof id);
    if (master) {
        if (shared == ZOZO_DISTRIB_ID_ENDED)
            ZOZOFPrintf(stderr,
                        "VURE WARNING (ZOZONetUpdateLocalData): the run ended before every slave "
                        "node took the user id on distribution channel -4 (is networking "
                        "configured on every node?)\n");
        return id;
    }
    switch (shared) {
    case ZOZO_DISTRIB_ID_DONE: return id;
    case ZOZO_DISTRIB_ID_NO_CHANNEL:
        ZOZOFPrintf(stderr,
                    "VURE WARNING (ZOZONetUpdateLocalData): distribution channel -4 has no "
                    "transport (appdistribution), so this slave node cannot take the master's "
                    "user id; it goes on as a user of its own\n");
        break;
    case ZOZO_DISTRIB_ID_SHORT:
        ZOZOFPrintf(stderr,
                    "VURE ERROR (ZOZONetUpdateLocalData): the master node did not send a whole "
                    "user id on distribution channel -4; this node goes on as a user of its "
                    "own\n");
        break;
    default: break; // the node is ending
    }
    return ownId();
}

} // namespace

bool ensureLocalUser(bool wait)
{
    Control &c = control();
    if (c.localReady.load(std::memory_order_acquire))
        return true;
    std::unique_lock<std::mutex> once(c.localInitLock, std::defer_lock);
    if (wait)
        once.lock();
    else if (!once.try_lock())
        return false; // another thread is making it; this frame goes without
    if (c.localReady.load(std::memory_order_acquire))
        return true;

    const ZOZONETID id = makeLocalId();
    ZOZO_ST *zozo = ZOZOptr;
    {
        std::lock_guard<std::mutex> users(c.usersLock);
        ZOZO_USER_ST *local = zozo->user[0];
        local->id = id;
        local->num_sensors = std::min<unsigned>(zozo->num_sensors, ZOZO_MAX_SENSORS);
        // The controller's counts come with its buttons at every update, from
        // the thread that publishes the controller: this may be the network
        // thread while a display thread rewrites the controller. Nothing is
        // broadcast before that first update.
        for (ZOZO_SENSOR_ST &s : local->sensor)
            s.frame = ZOZO_NAV_FRAME;
        if (__atomic_load_n(zozo->numUsers, __ATOMIC_ACQUIRE) == 0)
            __atomic_store_n(zozo->numUsers, 1u, __ATOMIC_RELEASE);
    }
    c.localId = id;
    c.localReady.store(true, std::memory_order_release);
    return true;
}

} // namespace zozo::net

using namespace zozo::net;

extern "C" {

void ZOZONetUpdateLocalData(void)
{
    Use use;
    if (!use)
        return;
    // The network thread only makes the local user at its start; the sensors
    // are sampled by the display thread that publishes them, so nobody reads
    // them while they are rewritten. Where a network thread runs, the display
    // thread leaves the making to it (a name lookup or the master on channel
    // -4 may take a while) and samples from the frame after.
    const bool network = onNetworkThread();
    if (network) {
        ensureLocalUser(true);
        return;
    }
    if (networkThreadStarted() ? !control().localReady.load(std::memory_order_acquire)
                               : !ensureLocalUser(false))
        return;

    ZOZO_ST *zozo = ZOZOptr;
    Control &c = control();
    ZOZO_USER_ST *local = zozo->user[0];
    const unsigned sensors = zozo->sensor ? local->num_sensors : 0; // fixed since the first update
    ZOZO_SENSOR_ST sampled[ZOZO_MAX_SENSORS];
    for (unsigned i = 0; i < sensors; i++) {
        float pos[3] = {0, 0, 0};
        float ori[3] = {0, 0, 0}; // elevation, azimuth, roll
        ZOZOGetSensorPosition(zozo->sensor[i], ZOZO_NAV_FRAME, pos);
        ZOZOGetSensorOrientation(zozo->sensor[i], ZOZO_NAV_FRAME, ori);
        sampled[i].x = pos[0];
        sampled[i].y = pos[1];
        sampled[i].z = pos[2];
        sampled[i].elev = ori[0];
        sampled[i].azim = ori[1];
        sampled[i].roll = ori[2];
    }
    const float stamp = static_cast<float>(now());

    std::lock_guard<std::mutex> users(c.usersLock);
    local->timestamp = stamp;
    for (unsigned i = 0; i < sensors; i++) {
        ZOZO_SENSOR_ST &s = local->sensor[i];
        s.x = sampled[i].x;
        s.y = sampled[i].y;
        s.z = sampled[i].z;
        s.azim = sampled[i].azim;
        s.elev = sampled[i].elev;
        s.roll = sampled[i].roll;
    }
    if (const ZOZO_CONTROLLER_ST *pub = zozo->controller) {
        // The counts too: on a slave node the controller is the master's,
        // which only the frame records bring, from the first frame on.
        ZOZO_CONTROLLER_ST &ctl = local->controller;
        ctl.num_buttons = std::min<uint32_t>(pub->num_buttons, ZOZO_MAX_BUTTONS);
        ctl.num_valuators = std::min<uint32_t>(pub->num_valuators, ZOZO_MAX_VALUATORS);
        std::copy(pub->button, pub->button + ctl.num_buttons, ctl.button);
        std::copy(pub->valuator, pub->valuator + ctl.num_valuators, ctl.valuator);
    }
    c.localSampled.store(true, std::memory_order_release);
}

} // extern "C"
