/*
 * Reads a saved block into a BlockFile and holds it in m_opened until start() hands its tree to
 * the replication. It also writes the drawn block to an STL file. open() takes the file's tool
 * radius when it is in the range the tool allows, and prints how many cubes the block has and how
 * many cells are carved. exportStl() copies the filled cells out of the drawn graph under the
 * SceneLock, then builds the triangles and writes them after the lock is released.
 */
#include "BlockSession.h"

#include "BlockFile.h"
#include "BlockStl.h"
#include "Replication.h"
#include "SceneLock.h"
#include "SculptCube.h"
#include "Tool.h"

#include <Inventor/nodes/SoTransformSeparator.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <iostream>
#include <string>
#include <vector>

namespace {

// A relative name, so the file is written in the working directory.
const char *const kStlFile = "scene.stl";

} // namespace

BlockSession::BlockSession() = default;
BlockSession::~BlockSession() = default;

bool BlockSession::open(const char *path, int edge_mm, Tool &tool)
{
    // The messages name the application's operations, the ones callers know.
    std::unique_ptr<BlockFile> file(new BlockFile);
    std::string why;
    if (!file->read(path, &why)) {
        std::cerr << "ERROR: (VoxmoldApp::openBlock) cannot open the block \"" << path
                  << "\": " << why << std::endl;
        return false;
    }
    // The radius is accepted from kStep_mm up to half the edge plus one step. edge_mm / 2 is
    // integer division, so an edge of 65 gives an upper bound of 32 mm plus one step. A NaN or
    // out-of-range radius leaves the tool as it is.
    const float r = file->toolRadius();
    // The tool as it was, if it is one the keys could have made.
    if (std::isfinite(r) && r >= Tool::kStep_mm && r <= float(edge_mm / 2) + Tool::kStep_mm)
        tool.setRadius(r);
    const std::vector<CarveCell> removed = file->tree().removedCubes();
    int cells = 0;
    // A removed cube of level L covers 8^L unit cells: level 0 counts 1 cell and level 2 counts
    // 64.
    for (const CarveCell &c : removed)
        cells += 1 << (3 * c.level);
    std::printf("voxmold: opened %s: %d cubes, %d of %d cells carved away, tool radius %g mm\n",
                path, file->tree().shownCubes(), cells, edge_mm * edge_mm * edge_mm,
                tool.radius_mm());
    std::fflush(stdout);
    // Stored only on success; a failed read leaves any earlier file in place.
    m_opened = std::move(file);
    return true;
}

void BlockSession::start(Replication &replication)
{
    if (!m_opened)
        return;
    replication.opened(m_opened->tree());
    // Cleared, so a second start() does nothing.
    m_opened.reset();
}

void BlockSession::exportStl(SculptCube *block)
{
    std::vector<std::uint8_t> cells;
    {
        SceneLock lock;
        BlockTree tree;
        std::string why;
        if (!block || !tree.fromGraph(block->getOIVNode(), &why)) {
            std::cerr << "ERROR: (VoxmoldApp::exportStl) " << kStlFile
                      << " not written: " << (block ? why : std::string("no block")) << std::endl;
            return;
        }
        cells = tree.filledCells();
    }
    const std::vector<StlTriangle> triangles = BlockStl::surface(cells, BlockTree::kEdge_mm);
    std::string why;
    if (!BlockStl::write(triangles, kStlFile, &why)) {
        std::cerr << "ERROR: (VoxmoldApp::exportStl) cannot write " << kStlFile << ": " << why
                  << std::endl;
        return;
    }
    std::printf("voxmold: wrote %s: %zu triangles\n", kStlFile, triangles.size());
    std::fflush(stdout);
}
