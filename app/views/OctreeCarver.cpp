#include "OctreeCarver.h"

#include "BlockDrawing.h"
#include "BlockLedger.h"
#include "SculptCube.h"

#include <Inventor/nodes/SoCube.h>
#include <Inventor/nodes/SoTransformSeparator.h>

#include "haptics/gstCube.h"
#include "haptics/gstSeparator.h"

#include <cmath>
#include <utility>

namespace {

// Octant of `cur` relative to `cen`: a coordinate on the centre plane goes to
// the upper half.
int octantOf(const SbVec3f &cur, const SbVec3f &cen)
{
    const SbVec3f d = cur - cen;
    return 4 * (d[0] >= 0.0f ? 1 : 0) + 2 * (d[1] >= 0.0f ? 1 : 0) + (d[2] >= 0.0f ? 1 : 0);
}

// Offset of octant i's centre from its parent's centre, for a parent of edge
// `size`: ±size/4 per axis, in floating point.
SbVec3f octantOffset(int i, int size)
{
    const float q = float(size) / 4.0f;
    return SbVec3f((i & 4) ? q : -q, (i & 2) ? q : -q, (i & 1) ? q : -q);
}

SbMatrix translation(const SbVec3f &t)
{
    SbMatrix m;
    m.setTranslate(t);
    return m;
}

template <class Group, class Node> void removeIfChild(Group *group, Node *node)
{
    if (group && node && group->findChild(node) >= 0)
        group->removeChild(node);
}

// Removes the cube's box from both of its own separators; its separators stay
// in the tree for its children. Removing a box that is already gone is a no-op.
void removeShapes(SculptCube *node)
{
    removeIfChild(node->getOIVNode(), node->getOIVCube());
    if (node->getGHOSTNode() && node->getGHOSTCube())
        node->getGHOSTNode()->removeChild(node->getGHOSTCube());
}

} // namespace

OctreeCarver::OctreeCarver(Observer *observer, std::function<float()> pointerRadius)
    : m_observer(observer), m_pointerRadius(std::move(pointerRadius)), m_drawing(nullptr),
      m_rule(Rule::Walk), m_carveRadius(NAN)
{
}

float OctreeCarver::carveRadius() const
{
    if (!std::isnan(m_carveRadius))
        return m_carveRadius;
    return m_pointerRadius ? m_pointerRadius() : 0.5f;
}

void OctreeCarver::carveCell(const CarveCell &carve, SculptCube *root, int size)
{
    if (!root || !BlockLedger::validCarve(carve))
        return;
    for (const CarveCell &cube : Tool::cubes(carve)) {
        // The cube's lowest corner: a position on a centre plane belongs to
        // the upper half, so the walk goes down to this cube.
        const SbVec3f corner(float(cube.x) - float(size / 2), float(cube.y) - float(size / 2),
                             float(cube.z) - float(size / 2));
        m_carveRadius = Tool::radiusForLevel(cube.level);
        modifyCube(corner, SbVec3f(0.0f, 0.0f, 0.0f), size, root);
    }
    m_carveRadius = NAN;
}

void OctreeCarver::modifyCube(SbVec3f cur, SbVec3f cen, int size, SculptCube *node)
{
    if (!node)
        return;
    // The drawing learns what this carve changes: the subtree of the first
    // intact cube on the walk (below it everything is new).
    BlockDrawing::Edit edit(m_drawing);
    if (size <= 1) {
        if (node->val)
            return;
        if (m_drawing)
            m_drawing->cubeChanged(cen, size);
        removeShapes(node);
        node->val = 1;
        return;
    }

    const float r = carveRadius();
    const float h = float(size / 2);
    const bool remove_only = m_rule == Rule::RemoveOnly;
    // Removed whole: with material only ever going, nothing comes back.
    if (remove_only && !node->val && !node->avail)
        return;

    const int childno = octantOf(cur, cen);
    if (node->val) {
        if (remove_only && h < r) {
            // The tool takes this cube whole, whatever carving split it.
            if (m_drawing)
                m_drawing->cubeChanged(cen, size);
            clearSubtree(node, size);
            return;
        }
        modifyCube(cur, cen + octantOffset(childno, size), size / 2, node->child[childno]);
        return;
    }

    if (m_drawing)
        m_drawing->cubeChanged(cen, size);
    removeShapes(node);
    if (h < r) {
        node->avail = 0;
        return;
    }

    for (int i = 0; i < 8; ++i) {
        if (i == childno)
            continue;
        SculptCube *octant = new SculptCube;
        node->child[i] = octant;
        octant->setTransform(translation(octantOffset(i, size)));
        if (node->avail) {
            octant->setSize(float(size / 2));
            octant->rollno = i;
            octant->attach(m_observer);
            octant->setParent(node);
            octant->lod = node->lod + 1;
            node->getGHOSTNode()->addChild(octant->getGHOSTNode());
            node->getOIVNode()->addChild(octant->getOIVNode());
        }
    }
    node->val = 1;

    // A bare container: the recursion removes or splits it at once.
    SculptCube *holder = new SculptCube;
    node->child[childno] = holder;
    holder->setTransform(translation(octantOffset(childno, size)));
    node->getGHOSTNode()->addChild(holder->getGHOSTNode());
    node->getOIVNode()->addChild(holder->getOIVNode());
    modifyCube(cur, cen + octantOffset(childno, size), size / 2, holder);
}

void OctreeCarver::clearSubtree(SculptCube *node, int size)
{
    const int edge = size / 2;
    for (int i = 0; i < 8; ++i) {
        SculptCube *c = node->child[i];
        if (!c)
            continue;
        if (edge <= 1) {
            if (!c->val) {
                removeShapes(c);
                c->val = 1;
            }
        } else if (c->val) {
            clearSubtree(c, edge);
        } else if (c->avail) {
            removeShapes(c);
            c->avail = 0;
        }
    }
}

int OctreeCarver::countShown(const SculptCube *node, int size)
{
    if (!node)
        return 0;
    if (node->val && size > 1) {
        int n = 0;
        for (int i = 0; i < 8; ++i)
            n += countShown(node->child[i], size / 2);
        return n;
    }
    SculptCube *cube = const_cast<SculptCube *>(node);
    return cube->getOIVCube() && cube->getOIVNode()->findChild(cube->getOIVCube()) >= 0 ? 1 : 0;
}

void OctreeCarver::deleteOctree(SculptCube *node)
{
    if (!node)
        return;
    if (node->child)
        for (int i = 0; i < 8; ++i)
            deleteOctree(node->child[i]);
    delete node;
}
