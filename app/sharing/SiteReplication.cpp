#include "SiteReplication.h"

#include "RemoteUsers.h"
#include "SceneLock.h"
#include "SiteShare.h"

#include "zozo_ogl.h"

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <mutex>

// The distribution layer's role query (node 0, or no cluster, is the master).
extern "C" int ZOZODistribMaster(void);

namespace {

// Where the network thread finds the shared block. It outlives the
// replication: the runtime may still run a callback it picked up just
// before the replication unhooked it, so the callbacks look here, under the
// lock, and find null once sharing has stopped.
struct ShareGate {
    std::mutex lock;
    SiteShare *share = nullptr;
};

ShareGate &shareGate()
{
    static ShareGate *gate = new ShareGate; // never freed: see above
    return *gate;
}

// The runtime's application-data callback: (user, data, length, arg, 0).
void onBlockMessage(void *user, void *data, void *length, void *, void *)
{
    const intptr_t bytes = reinterpret_cast<intptr_t>(length);
    const ZOZO_USER_ST *from = static_cast<const ZOZO_USER_ST *>(user);
    if (!from || bytes < 0)
        return;
    ShareGate &gate = shareGate();
    std::lock_guard<std::mutex> hold(gate.lock);
    if (gate.share)
        gate.share->received(from->id, data, std::size_t(bytes));
}

// The delete-user callback: (user, arg, 0, 0, 0).
void onUserLeft(void *user, void *, void *, void *, void *)
{
    const ZOZO_USER_ST *gone = static_cast<const ZOZO_USER_ST *>(user);
    if (!gone)
        return;
    ShareGate &gate = shareGate();
    std::lock_guard<std::mutex> hold(gate.lock);
    if (gate.share)
        gate.share->userLeft(gone->id);
}

// VOXMOLD_TEST_DROP_CARVES=n: the copy drops every n-th carve message it
// receives, as a lossy network would (tests of convergence);
// VOXMOLD_TEST_DROP_MESSAGES=n: every n-th block message of any kind.
int dropSwitch(const char *name)
{
    const char *value = std::getenv(name);
    if (!value || !*value)
        return 0;
    char *end = nullptr;
    const long n = std::strtol(value, &end, 10);
    if (*end || n < 0 || n > 1000000) {
        std::cerr << "ERROR: (VoxmoldApp::buildScene) " << name
                  << " must be a whole number from 0 to 1000000, not \"" << value << "\"; ignored"
                  << std::endl;
        return 0;
    }
    return int(n);
}

} // namespace

bool SiteReplication::configured()
{
    // Only the copy's master node talks to other sites.
    return ZOZOConfig && ZOZOptr && ZOZOConfig->Network != ZOZO_NULL && ZOZODistribMaster();
}

SiteShare::Options SiteReplication::configOptions()
{
    SiteShare::Options options;
    options.send_enabled = ZOZOConfig->NetworkUpdateInterval >= 0.0f;
    if (!options.send_enabled)
        // Stealth: only requests for what this copy lacks leave it.
        options.send = [](const void *data, int size) {
            ZOZONetSendRequest(const_cast<void *>(data), size);
        };
    options.drop_every_nth_carve_message = dropSwitch("VOXMOLD_TEST_DROP_CARVES");
    options.drop_every_nth_message = dropSwitch("VOXMOLD_TEST_DROP_MESSAGES");
    return options;
}

SiteReplication::SiteReplication(std::unique_ptr<Replication> inner, SoSeparator *root,
                                 SoTransform *block_offset, const SiteShare::Options &options,
                                 std::shared_ptr<BlockCells> cells)
    : m_inner(std::move(inner)), m_watchOnly(!options.send_enabled), m_started(false),
      m_netStateSaid(0)
{
    m_share.reset(new SiteShare(options, std::move(cells)));
    m_remoteUsers.reset(new RemoteUsers(root, block_offset));
    {
        ShareGate &gate = shareGate();
        std::lock_guard<std::mutex> hold(gate.lock);
        gate.share = m_share.get();
    }
    ZOZONetAddAppDataCallback(onBlockMessage, nullptr);
    ZOZONetAddDeleteUserCallback(onUserLeft, nullptr);
    // Whether the block is shared is said once the network thread has
    // opened its transport, or has failed to (receive).
}

SiteReplication::~SiteReplication()
{
    {
        ShareGate &gate = shareGate();
        std::lock_guard<std::mutex> hold(gate.lock);
        if (gate.share == m_share.get())
            gate.share = nullptr;
    }
    SceneLock lock;
    m_remoteUsers.reset();
    m_share.reset();
}

void SiteReplication::stylusCarve(const float at_mm[3], const Tool &tool)
{
    // A shared block: the tool's cube at the tip, told to the other sites.
    if (!m_watchOnly)
        carve({tool.carveAt(at_mm)});
}

void SiteReplication::carve(const std::vector<CarveCell> &carves)
{
    // SiteShare first: it tells the others what was new to this process's
    // cells, so it must see the carve before the inner replication records
    // it in the same cells. (A cluster passes whatever changed, whoever
    // recorded it.)
    for (const CarveCell &c : carves)
        m_share->carvedHere(c);
    m_inner->carve(carves);
}

void SiteReplication::reportState()
{
    const int state = ZOZONetTransportState();
    if (state == m_netStateSaid || state == 0)
        return;
    if (state > 0 && m_watchOnly)
        std::printf("voxmold: stealth networking: this copy shows the block the other sites "
                    "carve; its stylus does not carve\n");
    else if (state > 0)
        std::printf("voxmold: the block is shared with the other sites\n");
    else
        std::printf("voxmold: networking %s (see the VURE messages): sharing is off, this copy "
                    "carves its block alone\n",
                    m_netStateSaid > 0 ? "stopped" : "failed to start");
    std::fflush(stdout);
    m_netStateSaid = state;
}

void SiteReplication::receive()
{
    reportState();
    if (!m_started) {
        // The runtime runs by now: the sender may use ZOZONetSend.
        m_share->start();
        m_started = true;
    }
    // The others' carves enter the block as this copy's do, but are not
    // told back to them.
    if (m_share->hasIncoming())
        m_inner->carve(m_share->takeIncoming());
    m_inner->receive();
}

void SiteReplication::publish(const float at_mm[3], const Tool &tool)
{
    if (!m_watchOnly)
        m_share->setLocalPointer(at_mm, tool.radius_mm(), true, tool.shape());
    m_inner->publish(at_mm, tool);
}

void SiteReplication::frame()
{
    m_inner->frame();
    float eye[3] = {0.0f, 0.0f, 0.0f};
    ZOZOGetPosition(ZOZO_LEFT_EYE_NAV, eye);
    m_remoteUsers->setLocalEye(SbVec3f(eye[0], eye[1], eye[2]));
    m_remoteUsers->update(RemoteUsers::gather(m_share->remotePointers()));
}

void SiteReplication::stop()
{
    {
        ShareGate &gate = shareGate();
        std::lock_guard<std::mutex> hold(gate.lock);
        gate.share = nullptr;
    }
    ZOZONetAddAppDataCallback(nullptr, nullptr);
    ZOZONetAddDeleteUserCallback(nullptr, nullptr);
    // The last carves made here leave first; then the carves accepted from
    // the others since the last pass go into the scene that is written
    // next: the summary below counts them.
    m_share->stop();
    const std::vector<CarveCell> incoming = m_share->takeIncoming();
    if (!incoming.empty())
        m_inner->carve(incoming);
    const SiteShare::Stats st = m_share->stats();
    std::printf("voxmold: sharing ended: %ld carves sent in %ld messages, %ld region states "
                "sent; %ld carves received, %ld new, %ld regions received; %ld requests sent "
                "for %ld regions; %ld requests answered with %ld bytes; %ld messages dropped on "
                "purpose, %ld bad messages dropped; %ld bytes sent; %d cells removed\n",
                st.carves_sent, st.carve_messages_sent, st.regions_sent, st.carves_received,
                st.carves_accepted, st.regions_received, st.requests_sent, st.regions_requested,
                st.requests_received, st.bytes_answering_requests, st.dropped_on_purpose,
                st.bad_messages, st.bytes_sent, m_share->removedCells());
    std::fflush(stdout);
    {
        SceneLock lock;
        m_remoteUsers->detach();
    }
    m_inner->stop();
}
