/*
 * Reads a block's Open Inventor graph into a flat octree of Nodes, checks that it has the shape
 * the carving builds, and turns it into filled cells, removed cubes or a rebuilt SculptCube tree.
 * fromGraph walks the graph depth first through readCube, appending each cube to m_nodes before
 * its children, so a non-empty tree has the whole block at index 0 and children at later indices.
 * filledCells and removedCubes only read m_nodes, and restore walks it again from index 0 to
 * recreate the same cubes under a live SculptCube. After a failed fromGraph the tree is empty:
 * filledCells yields only zeros and restore does nothing.
 */
#include "BlockTree.h"

#include "Observer.h"
#include "SculptCube.h"

#include "haptics/gstCube.h"
#include "haptics/gstSeparator.h"

#include <Inventor/SbLinear.h>
#include <Inventor/nodes/SoCube.h>
#include <Inventor/nodes/SoMaterial.h>
#include <Inventor/nodes/SoMatrixTransform.h>
#include <Inventor/nodes/SoTransformSeparator.h>

#include <cmath>
#include <cstdio>

namespace {

// Exact type match: a node of a type derived from `type` fails, as does a null node.
bool isA(SoNode *node, SoType type) { return node && node->getTypeId() == type; }

// Names a cube in error messages by its centre and edge; text longer than the buffer is cut short
// by snprintf.
std::string place(const float centre[3], int edge)
{
    char text[96];
    std::snprintf(text, sizeof text, "the %d mm cube at (%g, %g, %g) mm", edge, centre[0],
                  centre[1], centre[2]);
    return text;
}

// Octant i's offset from its cube's centre, for a cube of edge `edge`: the
// placement the carving gives it, in floating point.
float octantOffset(int i, int axis, int edge)
{
    // A child's centre sits a quarter edge from its parent's centre on each axis: 8 mm for the 32
    // mm block.
    const float q = float(edge) / 4.0f;
    // Bit 2 of i picks x, bit 1 y and bit 0 z, the order readCube builds octant numbers in and
    // fillCells reads them; i = 6 (binary 110) with edge 32 gives (8, 8, -8).
    return (i >> (2 - axis)) & 1 ? q : -q;
}

// A pure translation, the only form readCube accepts as a child's placement.
SbMatrix octantPlacement(int i, int edge)
{
    SbMatrix m;
    m.setTranslate(
        SbVec3f(octantOffset(i, 0, edge), octantOffset(i, 1, edge), octantOffset(i, 2, edge)));
    return m;
}

// The cube's box leaves both graphs (a carve's "remove the shapes").
void removeShapes(SculptCube *cube)
{
    // The drawn box is removed only while it is still a child of the drawn node, so a cube whose
    // box has already left that graph is passed over there.
    SoTransformSeparator *drawn = cube->getOIVNode();
    if (drawn && cube->getOIVCube() && drawn->findChild(cube->getOIVCube()) >= 0)
        drawn->removeChild(cube->getOIVCube());
    if (cube->getGHOSTNode() && cube->getGHOSTCube())
        cube->getGHOSTNode()->removeChild(cube->getGHOSTCube());
}

} // namespace

// Starts from an empty tree and empties it again on failure, so a partial read never survives; the
// block is read at depth 0 with its centre at the origin.
bool BlockTree::fromGraph(SoNode *block, std::string *why)
{
    m_nodes.clear();
    const float centre[3] = {0.0f, 0.0f, 0.0f};
    int index = -1;
    if (!readCube(block, 0, centre, &index, why)) {
        m_nodes.clear();
        return false;
    }
    return true;
}

bool BlockTree::readCube(SoNode *node, int depth, const float centre[3], int *index,
                         std::string *why)
{
    // The edge halves with each level: 32 at depth 0, 1 at depth 5.
    const int edge = kEdge_mm >> depth;
    if (!isA(node, SoTransformSeparator::getClassTypeId())) {
        *why = place(centre, edge) + " is a " +
               (node ? node->getTypeId().getName().getString() : "missing node") +
               ", not a TransformSeparator";
        return false;
    }
    SoTransformSeparator *group = static_cast<SoTransformSeparator *>(node);
    const int count = group->getNumChildren();
    if (count < 2 || !isA(group->getChild(0), SoMatrixTransform::getClassTypeId()) ||
        !isA(group->getChild(1), SoMaterial::getClassTypeId())) {
        *why = place(centre, edge) + " does not begin with its placement and its material";
        return false;
    }
    *index = int(m_nodes.size());
    m_nodes.emplace_back();
    // Exactly placement, material and a SoCube means a shown cube; a third child of any other type
    // falls through and is read as a single octant.
    if (count == 3 && isA(group->getChild(2), SoCube::getClassTypeId())) {
        SoCube *box = static_cast<SoCube *>(group->getChild(2));
        // Exact float comparison: the box must be the full edge of its depth, 8 × 8 × 8 at depth
        // 2.
        if (box->width.getValue() != float(edge) || box->height.getValue() != float(edge) ||
            box->depth.getValue() != float(edge)) {
            *why = place(centre, edge) + " has a box of " + std::to_string(box->width.getValue()) +
                   " × " + std::to_string(box->height.getValue()) + " × " +
                   std::to_string(box->depth.getValue()) + " mm";
            return false;
        }
        m_nodes[std::size_t(*index)].state = Node::State::Shown;
        return true;
    }
    const int pieces = count - 2;
    // Placement and material alone: the cube was removed whole.
    if (pieces == 0) {
        m_nodes[std::size_t(*index)].state = Node::State::Removed;
        return true;
    }
    if (pieces != 1 && pieces != 8) {
        *why = place(centre, edge) + " holds " + std::to_string(pieces) +
               " nodes after its material; a carved cube holds its box, one octant or all eight";
        return false;
    }
    // Reached only for a split cube; at depth 5 the cube is 1 mm, which cannot be split further.
    if (depth >= kMaxDepth) {
        *why = "the cube tree is deeper than the block allows: " + place(centre, edge) +
               " is split, below 1 mm";
        return false;
    }
    m_nodes[std::size_t(*index)].state = Node::State::Split;
    m_nodes[std::size_t(*index)].all_octants = pieces == 8;
    // One bit per octant number, so a second cube at the same octant is refused.
    unsigned seen = 0;
    for (int k = 2; k < count; ++k) {
        SoNode *piece = group->getChild(k);
        if (!isA(piece, SoTransformSeparator::getClassTypeId())) {
            *why = place(centre, edge) + " holds a " + piece->getTypeId().getName().getString() +
                   " where a cube belongs";
            return false;
        }
        SoTransformSeparator *sub = static_cast<SoTransformSeparator *>(piece);
        if (sub->getNumChildren() < 1 ||
            !isA(sub->getChild(0), SoMatrixTransform::getClassTypeId())) {
            *why = place(centre, edge) + " holds a cube without a placement";
            return false;
        }
        const SbMatrix m = static_cast<SoMatrixTransform *>(sub->getChild(0))->matrix.getValue();
        float at[3];
        // SbMatrix keeps the translation in row 3; the first three rows must be the identity's and
        // m[3][3] one, otherwise the placement does more than move the cube.
        bool translation_only = m[3][3] == 1.0f;
        for (int i = 0; i < 3; ++i) {
            // The child's centre in block coordinates: the parent's centre plus the translation
            // row.
            at[i] = centre[i] + m[3][i];
            for (int j = 0; j < 4; ++j)
                translation_only = translation_only && m[i][j] == (i == j ? 1.0f : 0.0f);
        }
        if (!translation_only) {
            *why = "a cube in " + place(centre, edge) + " is rotated, scaled or sheared";
            return false;
        }
        // At depth 0 child_half is 8, so a child centred at ±8 reaches exactly ±16, the block's
        // face, and passes.
        const float half_mm = float(kEdge_mm) / 2.0f, child_half = float(edge) / 4.0f;
        for (int i = 0; i < 3; ++i)
            if (!(std::fabs(at[i]) + child_half <= half_mm)) {
                *why = "a cube lies outside the block: " + place(at, edge / 2);
                return false;
            }
        int octant = 0;
        for (int i = 0; i < 3; ++i) {
            const float offset = m[3][i];
            // Each offset must be exactly plus or minus a quarter of the parent edge; its sign
            // sets one octant bit, x highest, so offsets (+8, -8, +8) give octant 5.
            if (offset != child_half && offset != -child_half) {
                *why = place(at, edge / 2) + " is not an octant of " + place(centre, edge);
                return false;
            }
            octant |= (offset > 0 ? 1 : 0) << (2 - i);
        }
        if (seen & (1u << octant)) {
            *why = place(centre, edge) + " holds octant " + std::to_string(octant) + " twice";
            return false;
        }
        seen |= 1u << octant;
        int sub_index = -1;
        // The child is read against its own centre; on failure `why` already holds the child's
        // reason.
        if (!readCube(sub, depth + 1, at, &sub_index, why))
            return false;
        // Set after the recursion, since readCube only appends the child node; children keep graph
        // order, not octant order.
        m_nodes[std::size_t(sub_index)].octant = std::uint8_t(octant);
        m_nodes[std::size_t(*index)].children.push_back(sub_index);
    }
    return true;
}

std::vector<std::uint8_t> BlockTree::filledCells() const
{
    // One flag per millimetre cell, 32768 in all, each empty until a shown cube fills it.
    std::vector<std::uint8_t> cells(std::size_t(kEdge_mm) * kEdge_mm * kEdge_mm, 0);
    if (!m_nodes.empty()) {
        const int corner[3] = {0, 0, 0};
        fillCells(0, kEdge_mm, corner, cells);
    }
    return cells;
}

void BlockTree::fillCells(int index, int edge, const int corner[3],
                          std::vector<std::uint8_t> &cells) const
{
    const Node &n = m_nodes[std::size_t(index)];
    // A shown cube fills its whole span; Split and Removed nodes go to the loop below, which for a
    // removed leaf has no children and leaves its cells empty.
    if (n.state == Node::State::Shown) {
        for (int z = corner[2]; z < corner[2] + edge; ++z)
            for (int y = corner[1]; y < corner[1] + edge; ++y)
                for (int x = corner[0]; x < corner[0] + edge; ++x)
                    cells[std::size_t((z * kEdge_mm + y) * kEdge_mm + x)] = 1;
        return;
    }
    for (int k : n.children) {
        // The octant bits move the corner by half an edge, x from bit 2: octant 5 of the 32 mm
        // block starts at (16, 0, 16).
        const int o = m_nodes[std::size_t(k)].octant, half = edge / 2;
        const int sub[3] = {corner[0] + ((o >> 2) & 1) * half, corner[1] + ((o >> 1) & 1) * half,
                            corner[2] + (o & 1) * half};
        fillCells(k, half, sub, cells);
    }
}

std::vector<CarveCell> BlockTree::removedCubes() const
{
    // Each cell no shown cube fills is handed to a fresh BlockLedger in z, y, x order, and the
    // ledger's cubes are what is returned.
    const std::vector<std::uint8_t> cells = filledCells();
    BlockLedger ledger;
    for (int z = 0; z < kEdge_mm; ++z)
        for (int y = 0; y < kEdge_mm; ++y)
            for (int x = 0; x < kEdge_mm; ++x)
                if (!cells[std::size_t((z * kEdge_mm + y) * kEdge_mm + x)]) {
                    CarveCell c;
                    c.x = std::uint8_t(x);
                    c.y = std::uint8_t(y);
                    c.z = std::uint8_t(z);
                    ledger.remove(c);
                }
    return ledger.cubes();
}

int BlockTree::shownCubes() const
{
    // Counts the leaves still drawn; split and removed nodes add nothing.
    int n = 0;
    for (const Node &node : m_nodes)
        n += node.state == Node::State::Shown;
    return n;
}

void BlockTree::restore(SculptCube *block, Observer *observer) const
{
    // Nothing happens for a null block or an empty tree, as after a failed read.
    if (block && !m_nodes.empty())
        restoreCube(0, block, kEdge_mm, observer);
}

void BlockTree::restoreCube(int index, SculptCube *cube, int edge, Observer *observer) const
{
    const Node &n = m_nodes[std::size_t(index)];
    switch (n.state) {
    // A shown cube is left as the caller's SculptCube already is.
    case Node::State::Shown: return;
    case Node::State::Removed:
        removeShapes(cube);
        // A 1 mm cube is marked carved; a larger one was removed whole.
        if (edge <= 1)
            cube->val = 1;
        else
            cube->avail = 0;
        return;
    case Node::State::Split: break;
    }
    // A split cube loses its own box and is marked carved before its children are built.
    removeShapes(cube);
    cube->val = 1;
    // avail is 1 only when all eight octants are in the graph.
    cube->avail = n.all_octants ? 1 : 0;
    const int half = edge / 2;
    if (!n.all_octants) {
        // A cube removed whole and carved again by a smaller tool: its
        // other octants exist but stay out of both graphs.
        const int shown = m_nodes[std::size_t(n.children.front())].octant;
        // The shown octant is that of the single child, the only one readCube allows when
        // all_octants is false.
        for (int i = 0; i < 8; ++i) {
            if (i == shown)
                continue;
            // These cubes get only their placement: no observer, parent, size or place in either
            // graph.
            SculptCube *hidden = new SculptCube;
            hidden->setTransform(octantPlacement(i, edge));
            cube->child[i] = hidden;
        }
    }
    for (int k : n.children) {
        const Node &sub = m_nodes[std::size_t(k)];
        SculptCube *piece = new SculptCube;
        cube->child[sub.octant] = piece;
        piece->setTransform(octantPlacement(sub.octant, edge));
        // Only a shown leaf is given its size, half the parent's edge.
        if (sub.state == Node::State::Shown)
            piece->setSize(float(half));
        piece->rollno = sub.octant;
        piece->attach(observer);
        piece->setParent(cube);
        // The level of detail counts depth: one more than the parent's.
        piece->lod = cube->lod + 1;
        // The child joins both graphs before its own children are restored beneath it, so both
        // graphs keep the order the tree was read in.
        cube->getGHOSTNode()->addChild(piece->getGHOSTNode());
        cube->getOIVNode()->addChild(piece->getOIVNode());
        restoreCube(k, piece, half, observer);
    }
}
