/*
 * Holds a reference to the sphere and to its own cube, so the node that replaceChild takes out of
 * the separator survives for the next swap. show resizes both nodes, then swaps whichever one is
 * hidden into the separator.
 */
#include "ToolPointer.h"

#include <Inventor/SbLinear.h>
#include <Inventor/nodes/SoCube.h>
#include <Inventor/nodes/SoSeparator.h>
#include <Inventor/nodes/SoSphere.h>
#include <Inventor/nodes/SoTransform.h>

ToolPointer::ToolPointer(SoSeparator *separator, SoTransform *transform, SoSphere *sphere)
    : m_separator(separator), m_transform(transform), m_sphere(sphere), m_cube(new SoCube)
{
    m_sphere->ref();
    m_cube->ref();
}

ToolPointer::~ToolPointer()
{
    m_cube->unref();
    m_sphere->unref();
}

void ToolPointer::place(const SbMatrix &pointer) { m_transform->setMatrix(pointer); }

void ToolPointer::show(ToolShape shape, float radius_mm, const float *at_mm)
{
    if (at_mm) {
        const SbVec3f at(at_mm[0], at_mm[1], at_mm[2]);
        if (m_transform->translation.getValue() != at)
            m_transform->translation.setValue(at);
    }
    if (m_sphere->radius.getValue() != radius_mm)
        m_sphere->radius.setValue(radius_mm);
    // The cube's edge is the diameter: radius 3 mm gives a 6 mm cube.
    const float edge = 2.0f * radius_mm;
    if (m_cube->width.getValue() != edge) {
        m_cube->width.setValue(edge);
        m_cube->height.setValue(edge);
        m_cube->depth.setValue(edge);
    }
    SoNode *shown = shape == ToolShape::Cube ? static_cast<SoNode *>(m_cube) : m_sphere;
    SoNode *hidden = shape == ToolShape::Cube ? static_cast<SoNode *>(m_sphere) : m_cube;
    // If the hidden node is not a child, the requested shape is already shown and nothing is
    // swapped.
    const int at = m_separator->findChild(hidden);
    if (at >= 0)
        m_separator->replaceChild(at, shown);
}
