// BlockDocument: the block as this process holds it, as a replication sees
// it. A replication brings carves into it (this copy's and the others'
// alike) and places the pointer it decides on; everything drawn or felt is
// derived from the document.
//
// Threads: carveCells, carveAtTip and restoreBlock are the application
// thread's (a cluster's slaves call carveCells from their frame, under the
// SceneLock); showTool and placeTool are called under the SceneLock.
#ifndef VOXMOLD_BLOCKDOCUMENT_H
#define VOXMOLD_BLOCKDOCUMENT_H

#include "Tool.h"

#include <vector>

class BlockTree;
class SbMatrix;

class BlockDocument {
  public:
    // Carves the cells, each as a tool of its level at its cell does, as one
    // edit of the scene (takes the SceneLock).
    virtual void carveCells(const std::vector<CarveCell> &carves) = 0;
    // A copy alone: the walk of the pointer's tool at the tip `at_mm`
    // (takes the SceneLock).
    virtual void carveAtTip(const float at_mm[3]) = 0;
    // A copy alone: the opened block rebuilt cube for cube.
    virtual void restoreBlock(const BlockTree &tree) = 0;
    // The pointer shows this tool; at `at_mm` unless that is null.
    virtual void showTool(ToolShape shape, float radius_mm, const float *at_mm) = 0;
    // The pointer where the device's contact point is.
    virtual void placeTool(const SbMatrix &pointer) = 0;

  protected:
    ~BlockDocument() = default;
};

#endif
