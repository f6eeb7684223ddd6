// Replication: how this copy's block is kept in step with its replicas: a
// copy alone (LoneReplication), a cluster's nodes drawing the master's block
// (ClusterReplication), copies at other sites (SiteReplication, which wraps
// one of the first two). The application chooses one at start and calls it
// the same way whichever it is; every carve, this copy's or one received,
// enters the document through carve().
//
// Threads: the application thread calls every member but two: frame(),
// which the node's master display thread calls under the SceneLock, and
// placeDevicePointer(), which display threads call from the haptic graphics
// callback under the SceneLock. stop() comes after the last frame callback.
#ifndef VOXMOLD_REPLICATION_H
#define VOXMOLD_REPLICATION_H

#include "Tool.h"

#include <vector>

class BlockTree;
class SbMatrix;

class Replication {
  public:
    virtual ~Replication() = default;

    // The stylus carves with `tool` at `at_mm` (whole millimetres, inside
    // the block). By default the tool's carve goes where every carve goes.
    virtual void stylusCarve(const float at_mm[3], const Tool &tool)
    {
        carve({tool.carveAt(at_mm)});
    }
    // Carves that enter the block: this copy's, an opened block's or the
    // other copies'.
    virtual void carve(const std::vector<CarveCell> &carves) = 0;
    // The block opened before the start: by default its cells are carved.
    virtual void opened(const BlockTree &tree);

    // Every pass, before the stylus: what the replicas did since.
    virtual void receive() {}
    // Every pass, after the stylus: this copy's contact point and tool.
    virtual void publish(const float at_mm[3], const Tool &tool) = 0;
    // The tool's shape or size changed (under the SceneLock).
    virtual void toolChanged(const Tool &tool) = 0;
    // The device's pointer transform, from the haptic graphics callback.
    virtual void placeDevicePointer(const SbMatrix &pointer) = 0;
    // Once a frame, before the display barrier.
    virtual void frame() {}
    // At the end, before the scene is written: the last carves go out and
    // come in.
    virtual void stop() {}
};

#endif
