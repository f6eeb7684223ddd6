/*
 * The default opened sends the block's removed cubes through carve like any other carve.
 */
#include "Replication.h"

#include "BlockTree.h"

void Replication::opened(const BlockTree &tree) { carve(tree.removedCubes()); }
