/*
 * Forwards each call straight to the document: a sphere stylus walks the octree at the tip, and
 * other shapes carve the tool's single cell.
 */
#include "LoneReplication.h"

void LoneReplication::stylusCarve(const float at_mm[3], const Tool &tool)
{
    if (tool.shape() == ToolShape::Sphere)
        m_document.carveAtTip(at_mm);
    else
        carve({tool.carveAt(at_mm)});
}

void LoneReplication::carve(const std::vector<CarveCell> &carves) { m_document.carveCells(carves); }

void LoneReplication::opened(const BlockTree &tree) { m_document.restoreBlock(tree); }

void LoneReplication::toolChanged(const Tool &tool)
{
    // A null position keeps the pointer where it is; only its shape and radius change.
    m_document.showTool(tool.shape(), tool.radius_mm(), nullptr);
}

void LoneReplication::placeDevicePointer(const SbMatrix &pointer) { m_document.placeTool(pointer); }
