// BlockTree: the block's octree as its drawn graph shows it, read from a
// graph (the live one or one read from "scene.iv") and checked to be the
// structure the carving makes: every cube a TransformSeparator holding its
// placement, its material and either its box or the cubes it was split
// into (all eight octants, or only the one a smaller tool carved into after
// the cube had been removed whole), each an octant of the cube that holds
// it, nothing below 1 mm.
//
// From it come the cells the shown cubes fill (for the printable surface),
// the removed cells as the fewest aligned cubes (to share as carves), and
// the octree itself, rebuilt cube for cube under the program's block cube
// so that carving goes on exactly as if the program had never stopped.
//
// Threads: no shared state. Reading a graph needs whatever guards it (the
// SceneLock for the live one); restore() is for the application thread
// before the runtime's threads draw the block.
#ifndef VOXMOLD_BLOCKTREE_H
#define VOXMOLD_BLOCKTREE_H

#include "BlockLedger.h"

#include <cstdint>
#include <string>
#include <vector>

class Observer;
class SculptCube;
class SoNode;

class BlockTree {
  public:
    static constexpr int kEdge_mm = 32;
    static constexpr int kMaxDepth = 5; // 32 mm halved five times: 1 mm

    struct Node {
        enum class State : std::uint8_t { Shown, Split, Removed };
        State state = State::Shown;
        std::uint8_t octant = 0;   // in the cube that holds it; 0 for the block
        bool all_octants = true;   // Split: all eight in the graph, else one
        std::vector<int> children; // indices into nodes(), in graph order
    };

    // Reads the graph under `block` (the block's TransformSeparator). False,
    // with the reason in `why`, when it is not a block the carving made.
    bool fromGraph(SoNode *block, std::string *why);

    const std::vector<Node> &nodes() const { return m_nodes; }
    // kEdge_mm³ flags, index (z·32 + y)·32 + x, cell i spanning
    // [i - 16, i - 15) mm: 1 where a shown cube fills the cell.
    std::vector<std::uint8_t> filledCells() const;
    // The empty cells, as carves of the fewest aligned cubes.
    std::vector<CarveCell> removedCubes() const;
    int shownCubes() const;

    // Rebuilds the octree under `block`, the block's root cube as the scene
    // makes it (intact, sized, in both graphs): the same cubes in the same
    // order, each attached to `observer` as a carve would have attached it.
    void restore(SculptCube *block, Observer *observer) const;

  private:
    bool readCube(SoNode *node, int depth, const float centre[3], int *index, std::string *why);
    void fillCells(int index, int edge, const int corner[3],
                   std::vector<std::uint8_t> &cells) const;
    void restoreCube(int index, SculptCube *cube, int edge, Observer *observer) const;

    std::vector<Node> m_nodes;
};

#endif
