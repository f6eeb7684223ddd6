// ClusterReplication: a cluster's nodes drawing one block. The master alone
// carves: its carves go into the process's removed cells (BlockCells, which
// a master that shares its block with other sites also hands to SiteShare),
// and once a frame at most, when something changed, it passes a new version
// of the cluster object (the removed cells, the pointer, the tool;
// ClusterBlock) as display data. Whether the cells changed is what the
// cells say changed since the last version, not what this object's own
// carves removed: a carve from another site is recorded by the network
// thread before it comes here. Every node, the master too, carves what a
// new version adds into its own document at the frame's end and places the
// pointer from it, so all nodes show the same block in the same frame. At
// the end the master passes its last version and every node shows it before
// its scene is written.
//
// Threads: the master's application thread owns the state passed (carve,
// publish, stop); the removed cells guard themselves (BlockCells); each
// node's master display thread owns what the node shows (frame, under the
// SceneLock; stop once no frame callback runs any more).
#ifndef VOXMOLD_CLUSTERREPLICATION_H
#define VOXMOLD_CLUSTERREPLICATION_H

#include "BlockCells.h"
#include "BlockDocument.h"
#include "ClusterBlock.h"
#include "Replication.h"

#include <cstdint>
#include <functional>
#include <memory>

class ClusterReplication : public Replication {
  public:
    // Where versions go and come from: the runtime's display data, or a
    // test's stand-in.
    struct Channel {
        void *buffer = nullptr;                         // the application buffer; null: none
        std::function<void(void *buffer)> pass;         // passes the buffer written
        std::function<const void *(int *size)> current; // the version this frame shows
        std::function<int()> frameNumber;
    };
    // Makes the display-data object; every node does so before the runtime
    // connects the nodes, so a slave has it when the master's first version
    // arrives.
    static Channel runtimeChannel();

    // `cells` is the process's record of its block (shared with the sites'
    // replication when the block is also shared with other sites).
    ClusterReplication(BlockDocument &document, bool master, const Tool &tool, Channel channel,
                       std::shared_ptr<BlockCells> cells);

    void carve(const std::vector<CarveCell> &carves) override;
    void publish(const float at_mm[3], const Tool &tool) override;
    // The pointer follows the master's block state, on every node in the
    // same frame: the device and the tool keys do not place it.
    void toolChanged(const Tool &) override {}
    void placeDevicePointer(const SbMatrix &) override {}
    void frame() override;
    void stop() override;

    // The cells the process's block holds removed.
    int removedCells() const { return m_cells->removedCount(); }

  private:
    void showMasks(const std::vector<RegionMask> &masks);

    BlockDocument &m_document;
    const bool m_master;
    // The display-data object (the master writes its buffer).
    Channel m_channel;
    // The process's removed cells (their own lock), and which regions
    // changed since the last version (m_reader, set at construction).
    const std::shared_ptr<BlockCells> m_cells;
    const BlockCells::Reader m_reader;
    // The master's application thread only: what it passed last, whether
    // the pointer or the tool changed since, and the frame of that pass
    // (one pass a frame at most).
    clusterblock::State m_state;
    bool m_dirty;
    int m_passedFrame;
    // Each node's master display thread only (the application thread's in
    // stop): what this node shows.
    clusterblock::Viewer m_viewer;
    std::uint32_t m_shownGeneration;
    long m_badStates;
};

#endif
