// BlockStl: the outer surface of a block of 1 mm cells as a closed
// 2-manifold triangle mesh, and its binary STL file, for printing.
//
// The surface is every face between a filled cell and an empty one (or the
// outside), with the faces of neighbouring cells merged into rectangles
// where they lie in one plane and face one way. Two rectangles that meet
// share every vertex along their common edge (a rectangle's side is cut
// wherever another rectangle has a corner on it), so no vertex of one lies
// inside an edge of the other: every edge belongs to exactly two triangles.
//
// Where cells touch only along an edge or at a corner the surface would
// meet itself there. Such cells are parted by kSplit_mm: the filled cells
// along a pinched edge lose a sliver of kSplit_mm × kSplit_mm along it, and
// at a point where the eight cells around do not meet as a disk the filled
// ones lose a corner of kSplit_mm³ (which also joins empty cells that touch
// only there). Every face stays on its cells' plane; the volume changes by
// kSplit_mm² per millimetre of pinched edge, far below float precision.
//
// Lengths are millimetres in the block's frame: cell i spans
// [i - cells/2, i - cells/2 + 1) on each axis.
//
// Threads: no shared state; any thread may call it.
#ifndef VOXMOLD_BLOCKSTL_H
#define VOXMOLD_BLOCKSTL_H

#include <cstdint>
#include <string>
#include <vector>

struct StlTriangle {
    float normal[3];
    float vertex[3][3]; // counter-clockwise seen from outside
};

class BlockStl {
  public:
    static constexpr float kSplit_mm = 1.0f / 16384.0f;

    // `filled` holds cells³ flags, index (z·cells + y)·cells + x.
    static std::vector<StlTriangle> surface(const std::vector<std::uint8_t> &filled, int cells);

    // Writes the triangles as binary STL to `path` through a temporary file
    // in the same directory, synced before it takes the name: a failed
    // write leaves an earlier file in place. False, with the reason in
    // `why`, when it could not be written.
    static bool write(const std::vector<StlTriangle> &triangles, const std::string &path,
                      std::string *why);
};

#endif
