// OctreeCarver: the carving walk of the block's octree of SculptCubes, in
// the drawn graph and the haptic graph at once. A carve splits the cube
// under the tool into octants down to the tool's size and removes the one at
// the tip; the drawing (BlockDrawing) is told the subtree each carve changes.
//
// Threads: the application thread carves, always under the SceneLock (the
// display threads draw the same nodes); the rule and the carve radius are
// the application thread's.
#ifndef VOXMOLD_OCTREECARVER_H
#define VOXMOLD_OCTREECARVER_H

#include "Tool.h"

#include <Inventor/SbLinear.h>

#include <functional>

class BlockDrawing;
class Observer;
class SculptCube;

class OctreeCarver {
  public:
    // What a carve does where material was already carved.
    enum class Rule {
        // The walk of one copy alone: a split cube is walked into whatever
        // the tool's size, and a cube removed whole is split anew (showing
        // its octants again) by a smaller tool.
        Walk,
        // Material only ever goes: a cube removed whole stays removed, and a
        // tool too big to split a cube that is already split clears all of
        // it. The cubes shown then depend only on the set of cells carved,
        // not on the order of the carves.
        RemoveOnly,
    };

    // `observer` is attached to every cube the walk makes; `pointerRadius`
    // gives the radius a walk outside carveCell compares cube sizes with
    // (the pointer's, read under the SceneLock).
    OctreeCarver(Observer *observer, std::function<float()> pointerRadius);

    void setRule(Rule rule) { m_rule = rule; }
    Rule rule() const { return m_rule; }
    // The drawing told of every change; null for none.
    void setDrawing(BlockDrawing *drawing) { m_drawing = drawing; }

    // Carves at `cur` in `node`, an octree cube of edge `size` centred at
    // `cen` (millimetres).
    void modifyCube(SbVec3f cur, SbVec3f cen, int size, SculptCube *node);
    // Carves the aligned cubes of the carve's tool at the carve's cell in
    // the block `root` of edge `size` centred at the origin.
    void carveCell(const CarveCell &carve, SculptCube *root, int size);

    // The cubes shown below `node` of edge `size`.
    static int countShown(const SculptCube *node, int size);
    // Frees `node` and everything below it.
    static void deleteOctree(SculptCube *node);

  private:
    // The radius of the carve carveCell runs, else the pointer's.
    float carveRadius() const;
    // Removes every shape left below `node` (edge `size`) for good.
    void clearSubtree(SculptCube *node, int size);

    Observer *m_observer;
    std::function<float()> m_pointerRadius;
    BlockDrawing *m_drawing;
    Rule m_rule;
    float m_carveRadius; // NaN outside carveCell
};

#endif
