#include "ClusterReplication.h"

#include "Wire.h"

#include "zozo_ogl.h"

#include <chrono>
#include <cmath>
#include <cstdio>
#include <iostream>
#include <string>
#include <unistd.h>
#include <utility>

ClusterReplication::Channel ClusterReplication::runtimeChannel()
{
    Channel channel;
    if (ZOZOConfig->AppDistribution == ZOZO_NULL)
        std::cerr << "ERROR: (VoxmoldApp::buildScene) the cluster distributes no display data "
                     "(appdistribution none): the slaves cannot show the carving"
                  << std::endl;
    channel.buffer =
        ZOZOAllocDisplayDataByID(clusterblock::kDisplayDataID, int(clusterblock::kBytes));
    if (!channel.buffer)
        std::cerr << "ERROR: (VoxmoldApp::buildScene) no display data for the block: this node "
                     "shows no carving"
                  << std::endl;
    channel.pass = [](void *buffer) { ZOZOPassDisplayData(buffer, 0); };
    channel.current = [](int *size) -> const void * {
        return ZOZOGetDisplayDataByID(clusterblock::kDisplayDataID, size);
    };
    channel.frameNumber = [] { return ZOZOGetFrameNumber(); };
    return channel;
}

ClusterReplication::ClusterReplication(BlockDocument &document, bool master, const Tool &tool,
                                       Channel channel, std::shared_ptr<BlockCells> cells)
    : m_document(document), m_master(master), m_channel(std::move(channel)),
      m_cells(cells ? std::move(cells) : std::make_shared<BlockCells>()),
      m_reader(m_cells->addReader()), m_dirty(false), m_passedFrame(-1), m_shownGeneration(0),
      m_badStates(0)
{
    m_state.radius_mm = tool.radius_mm();
    m_state.shape = tool.shape();
}

void ClusterReplication::carve(const std::vector<CarveCell> &carves)
{
    // Already recorded (by SiteShare) or not, the next version holds it:
    // publish asks the cells what changed.
    for (const CarveCell &c : carves)
        m_cells->remove(c);
}

void ClusterReplication::publish(const float at_mm[3], const Tool &tool)
{
    if (!m_channel.buffer)
        return;
    for (int i = 0; i < 3; ++i)
        if (at_mm[i] != m_state.pointer_mm[i] && std::isfinite(at_mm[i]) &&
            std::fabs(at_mm[i]) <= wire::kMaxPointerDistance_mm) {
            m_state.pointer_mm[i] = at_mm[i];
            m_dirty = true;
        }
    if (tool.radius_mm() != m_state.radius_mm || tool.shape() != m_state.shape) {
        m_state.radius_mm = tool.radius_mm();
        m_state.shape = tool.shape();
        m_dirty = true;
    }
    // One version a frame: the nodes switch to the newest at the frame end,
    // and passing waits for every slave's acknowledgement.
    const int frame = m_channel.frameNumber();
    if (frame == m_passedFrame)
        return; // the regions changed stay changed for the next frame's
    // The version written holds exactly the cells whose change is taken
    // here; a carve recorded after it is changed for the next one.
    const bool passing =
        m_cells->readChanged(m_reader, [this](const BlockLedger &ledger, std::uint64_t changed) {
            if (!m_dirty && !changed)
                return false;
            ++m_state.generation;
            clusterblock::write(m_state, ledger, m_channel.buffer);
            return true;
        });
    if (!passing)
        return;
    // Passing waits for the slaves: never under the cells' lock, which the
    // network thread takes.
    m_channel.pass(m_channel.buffer);
    m_passedFrame = frame;
    m_dirty = false;
}

void ClusterReplication::frame()
{
    int size = 0;
    const void *data = m_channel.current(&size);
    if (!data || size <= 0)
        return; // nothing passed yet: the block as built
    clusterblock::State state;
    std::vector<RegionMask> masks;
    std::string why;
    if (!clusterblock::read(data, std::size_t(size), &state, &masks, &why)) {
        if (++m_badStates <= 10 || m_badStates % 1000 == 0)
            std::cerr << "ERROR: (VoxmoldApp::frameUpdate) ignored the master's " << why << " ("
                      << m_badStates << " so far)" << std::endl;
        return;
    }
    if (state.generation == m_shownGeneration)
        return;
    m_shownGeneration = state.generation;
    m_document.carveCells(m_viewer.catchUp(masks));
    m_document.showTool(state.shape, Tool::bounded(state.radius_mm), state.pointer_mm);
}

void ClusterReplication::showMasks(const std::vector<RegionMask> &masks)
{
    m_document.carveCells(m_viewer.catchUp(masks));
}

void ClusterReplication::stop()
{
    if (!m_channel.buffer)
        return;
    if (m_master) {
        // Carves of the passes since the last frame, and those the other
        // sites sent at the end, were never passed: the last version takes
        // them to every node. Passing waits for every slave's
        // acknowledgement; the slaves switch to it at the next frame end,
        // which comes at the latest with the runtime's last frame.
        m_state.last = true;
        ++m_state.generation;
        std::vector<RegionMask> masks;
        const int removed = m_cells->readChanged(
            m_reader, [this, &masks](const BlockLedger &ledger, std::uint64_t) {
                clusterblock::write(m_state, ledger, m_channel.buffer);
                for (int r = 0; r < BlockLedger::kRegions; ++r)
                    masks.push_back(ledger.mask(r));
                return ledger.removedCount();
            });
        m_channel.pass(m_channel.buffer);
        showMasks(masks);
        std::printf("voxmold: the cluster's last block: %d cells removed\n", removed);
        std::fflush(stdout);
        return;
    }
    // A slave waits for the master's last version: its frames go on until
    // the master leaves, and the master passes it before leaving.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
    for (;;) {
        int size = 0;
        const void *data = m_channel.current(&size);
        clusterblock::State state;
        std::vector<RegionMask> masks;
        std::string why;
        if (data && size > 0 && clusterblock::read(data, std::size_t(size), &state, &masks, &why) &&
            state.last) {
            showMasks(masks);
            return;
        }
        if (std::chrono::steady_clock::now() > deadline) {
            std::cerr << "ERROR: (VoxmoldApp::~VoxmoldApp) the master's last block never came; "
                         "scene.iv holds the block as this node last drew it"
                      << std::endl;
            if (data && size > 0 &&
                clusterblock::read(data, std::size_t(size), &state, &masks, &why))
                showMasks(masks);
            return;
        }
        usleep(5000);
    }
}
