// Reads back the cubes of a sculpted block from either face: the drawn
// Inventor graph (or a written scene file) and the felt haptic graph, as
// boxes in the block's frame, so tests can compare them with each other and
// with an independent account of what a carve must leave.
#ifndef VOXMOLD_TESTS_SCENE_CENSUS_H
#define VOXMOLD_TESTS_SCENE_CENSUS_H

#include <map>
#include <string>
#include <vector>

class SoNode;
class gstSeparator;

namespace census {

struct Box {
    float centre[3];
    float edge;
    bool operator<(const Box &o) const;
    bool contains(float x, float y, float z) const;
};

// Every SoCube under `root`, placed by the matrices from `root` down.
std::vector<Box> drawnCubes(SoNode *root);
// Every sized gstCube under `root`, placed in `root`'s frame.
std::vector<Box> feltCubes(gstSeparator *root);
// Number of cubes per edge length.
std::map<int, int> edgeCounts(const std::vector<Box> &boxes);
double volume(const std::vector<Box> &boxes);
// True when no two boxes share interior volume.
bool disjoint(const std::vector<Box> &boxes);
bool sameBoxes(std::vector<Box> a, std::vector<Box> b);

// Reads an Inventor file (null when unreadable); the caller unrefs the root.
SoNode *readScene(const std::string &path);
SoNode *findNamed(SoNode *root, const char *name);

} // namespace census

#endif
