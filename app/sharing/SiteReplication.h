// SiteReplication: the block shared with copies at other sites (SiteShare),
// over this copy's own replication (a copy alone, or a cluster whose master
// talks to the other sites). Carving then only ever removes material, so
// carves commute and every copy that has seen the same carves shows the same
// cubes. This copy's carves are recorded in the process's removed cells
// (BlockCells, which a cluster's master passes from too), told to the others
// and carved into the inner replication; the others' carves are recorded by
// the network thread and go into the inner replication through the same
// call as this copy's, at the next pass.
// The others' heads and tool pointers are drawn by RemoteUsers. A copy in
// stealth mode sends nothing: it shows the others' carves and its stylus
// does not carve.
//
// Threads: as Replication. The network thread reaches the SiteShare through
// the runtime's callbacks, which find it behind a lock for as long as this
// object is there (see the gate in the .cpp).
#ifndef VOXMOLD_SITEREPLICATION_H
#define VOXMOLD_SITEREPLICATION_H

#include "Replication.h"
#include "SiteShare.h"

#include <memory>

class RemoteUsers;
class SoSeparator;
class SoTransform;

class SiteReplication : public Replication {
  public:
    // Whether this process shares its block with other sites: networking is
    // configured and it is its copy's master node.
    static bool configured();

    // The sharing the configuration asks for: stealth (sending nothing but
    // requests) when its update interval is negative; test switches that
    // drop messages.
    static SiteShare::Options configOptions();

    // The others' users are drawn under `root`, placed by `block_offset`.
    // A copy whose options send nothing only watches. `cells` is the
    // process's record of its block, the one the inner replication holds if
    // it keeps one (a cluster's master).
    SiteReplication(std::unique_ptr<Replication> inner, SoSeparator *root,
                    SoTransform *block_offset, const SiteShare::Options &options,
                    std::shared_ptr<BlockCells> cells = nullptr);
    ~SiteReplication() override;

    void stylusCarve(const float at_mm[3], const Tool &tool) override;
    void carve(const std::vector<CarveCell> &carves) override;
    void receive() override;
    void publish(const float at_mm[3], const Tool &tool) override;
    void toolChanged(const Tool &tool) override { m_inner->toolChanged(tool); }
    void placeDevicePointer(const SbMatrix &pointer) override
    {
        m_inner->placeDevicePointer(pointer);
    }
    void frame() override;
    void stop() override;

    SiteShare *share() const { return m_share.get(); }

  private:
    void reportState(); // says once whether the block is shared

    std::unique_ptr<Replication> m_inner;
    // Application thread, but for the network callbacks (see above).
    std::unique_ptr<SiteShare> m_share;
    std::unique_ptr<RemoteUsers> m_remoteUsers; // under the SceneLock
    bool m_watchOnly;                           // set at construction
    bool m_started;                             // application thread
    int m_netStateSaid; // the network's state last reported (ZOZONetTransportState)
};

#endif
