/*
 * Builds a sorted list of Box values, each a cube's centre and edge, from either the drawn
 * Inventor graph or the felt haptic graph. Drawn cubes are found with a search for every SoCube
 * and placed by the matrix along each path. Felt cubes come from a recursive walk placed relative
 * to the root. Both lists are sorted with Box::operator<, so two censuses of the same block line
 * up element by element for sameBoxes, volume, edgeCounts and disjoint. readScene and findNamed
 * load a written file and pick out the node to census; readScene's root holds one reference the
 * caller drops.
 */
#include "scene_census.h"

#include "haptics/gstCube.h"
#include "haptics/gstSeparator.h"

#include <Inventor/SbViewportRegion.h>
#include <Inventor/SoDB.h>
#include <Inventor/SoInput.h>
#include <Inventor/SoPath.h>
#include <Inventor/actions/SoGetMatrixAction.h>
#include <Inventor/actions/SoSearchAction.h>
#include <Inventor/nodes/SoCube.h>
#include <Inventor/nodes/SoSeparator.h>

#include <algorithm>
#include <cmath>
#include <tuple>

namespace census {

// Compares centre x, then y, then z, then edge, so a sort gives one fixed order whatever order the
// graph held the cubes in.
bool Box::operator<(const Box &o) const
{
    return std::tie(centre[0], centre[1], centre[2], edge) <
           std::tie(o.centre[0], o.centre[1], o.centre[2], o.edge);
}

bool Box::contains(float x, float y, float z) const
{
    const float p[3] = {x, y, z};
    // A point counts as inside only if it is strictly inside on every axis. For edge 2 centred at
    // 0, x = 0.99 is inside and x = 1 is not.
    for (int a = 0; a < 3; ++a)
        if (std::fabs(p[a] - centre[a]) >= edge / 2)
            return false;
    return true;
}

std::vector<Box> drawnCubes(SoNode *root)
{
    std::vector<Box> boxes;
    SoSearchAction search;
    search.setType(SoCube::getClassTypeId());
    search.setInterest(SoSearchAction::ALL);
    search.apply(root);
    const SoPathList &paths = search.getPaths();
    for (int i = 0; i < paths.getLength(); ++i) {
        // The action gathers the transforms from root down to the cube, so the centre comes out in
        // root's frame.
        SoGetMatrixAction matrix(SbViewportRegion(100, 100));
        matrix.apply(paths[i]);
        SbVec3f centre;
        // A cube is centred on its local origin, so mapping (0,0,0) gives its placed centre.
        matrix.getMatrix().multVecMatrix(SbVec3f(0, 0, 0), centre);
        const SoCube *cube = static_cast<SoCube *>(paths[i]->getTail());
        // The edge is taken from width alone.
        Box b{{centre[0], centre[1], centre[2]}, cube->width.getValue()};
        boxes.push_back(b);
    }
    std::sort(boxes.begin(), boxes.end());
    return boxes;
}

namespace {
// Walks depth first, and each node is tested separately as a cube and as a separator.
void collectFelt(gstSeparator *root, gstTransform *node, std::vector<Box> &out)
{
    if (gstCube *cube = dynamic_cast<gstCube *>(node)) {
        // Cubes of width 0 or less are left out of the census.
        if (cube->getWidth() > 0) {
            // Placement relative to `root`: the root's own placement undone.
            const gstPoint c = cube->getCumulativeTransformMatrix().fromLocal(gstPoint(0, 0, 0));
            // Subtracts the root's world origin from the cube's. A cube at (12,5,3) under a root
            // at (10,0,0) gives (2,5,3).
            const gstPoint r = root->getCumulativeTransformMatrix().fromLocal(gstPoint(0, 0, 0));
            out.push_back(Box{{float(c.x - r.x), float(c.y - r.y), float(c.z - r.z)},
                              float(cube->getWidth())});
        }
    }
    if (gstSeparator *group = dynamic_cast<gstSeparator *>(node))
        for (int i = 0; i < group->getNumChildren(); ++i)
            collectFelt(root, group->getChild(i), out);
}
} // namespace

std::vector<Box> feltCubes(gstSeparator *root)
{
    std::vector<Box> boxes;
    collectFelt(root, root, boxes);
    std::sort(boxes.begin(), boxes.end());
    return boxes;
}

std::map<int, int> edgeCounts(const std::vector<Box> &boxes)
{
    std::map<int, int> counts;
    for (const Box &b : boxes)
        ++counts[int(std::lround(b.edge))];
    return counts;
}

double volume(const std::vector<Box> &boxes)
{
    double v = 0;
    for (const Box &b : boxes)
        v += double(b.edge) * b.edge * b.edge;
    return v;
}

bool disjoint(const std::vector<Box> &boxes)
{
    // Checks every pair. Two axis-aligned cubes are apart when, on some axis, their centres are at
    // least half the sum of their edges apart, less 1e-4 for float error. Cubes that touch face to
    // face count as apart: edges 1 and 2 centred at x = 0 and x = 1.5 are disjoint.
    for (std::size_t i = 0; i < boxes.size(); ++i)
        for (std::size_t j = i + 1; j < boxes.size(); ++j) {
            bool apart = false;
            for (int a = 0; a < 3; ++a)
                if (std::fabs(boxes[i].centre[a] - boxes[j].centre[a]) >=
                    (boxes[i].edge + boxes[j].edge) / 2 - 1e-4f)
                    apart = true;
            if (!apart)
                return false;
        }
    return true;
}

// Takes its arguments by value so it can sort the copies. The sizes must match exactly, then each
// pair must agree within 1e-3 on centre and edge.
bool sameBoxes(std::vector<Box> a, std::vector<Box> b)
{
    if (a.size() != b.size())
        return false;
    std::sort(a.begin(), a.end());
    std::sort(b.begin(), b.end());
    for (std::size_t i = 0; i < a.size(); ++i) {
        for (int k = 0; k < 3; ++k)
            if (std::fabs(a[i].centre[k] - b[i].centre[k]) > 1e-3f)
                return false;
        if (std::fabs(a[i].edge - b[i].edge) > 1e-3f)
            return false;
    }
    return true;
}

SoNode *readScene(const std::string &path)
{
    SoInput in;
    if (!in.openFile(path.c_str()))
        return nullptr;
    SoSeparator *root = SoDB::readAll(&in);
    // The caller must unref the returned root, as scene_check does. A file that fails to parse
    // gives null from readAll.
    if (root)
        root->ref();
    return root;
}

SoNode *findNamed(SoNode *root, const char *name)
{
    SoSearchAction search;
    search.setName(name);
    search.apply(root);
    // Returns the first match only. Calling drawnCubes on this node places cubes in its own frame,
    // not in the file's.
    return search.getPath() ? search.getPath()->getTail() : nullptr;
}

} // namespace census
