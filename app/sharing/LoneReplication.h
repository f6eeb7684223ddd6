// LoneReplication: a copy alone. Its carves go straight into the document;
// the stylus walks the octree with the pointer's tool (the carving of one
// copy, see OctreeCarver::Rule::Walk) and an opened block is rebuilt cube for
// cube, so carving goes on as if the program had never stopped.
//
// Threads: as Replication; it keeps no state of its own.
#ifndef VOXMOLD_LONEREPLICATION_H
#define VOXMOLD_LONEREPLICATION_H

#include "BlockDocument.h"
#include "Replication.h"

class LoneReplication : public Replication {
  public:
    explicit LoneReplication(BlockDocument &document) : m_document(document) {}

    void stylusCarve(const float at_mm[3], const Tool &tool) override;
    void carve(const std::vector<CarveCell> &carves) override;
    void opened(const BlockTree &tree) override;
    void publish(const float *, const Tool &) override {}
    void toolChanged(const Tool &tool) override;
    void placeDevicePointer(const SbMatrix &pointer) override;

  private:
    BlockDocument &m_document;
};

#endif
