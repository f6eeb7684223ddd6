/*
 * Builds a haptic triangle mesh from an Inventor vertex shape in two passes. copyVertices() copies
 * each coordinate of the shape's vertexProperty into a new mesh, using the coordinate's index as
 * the vertex id. createHapticNodes() traverses the shape with an SoCallbackAction, and TriangleCB
 * adds one mesh triangle for each triangle Inventor generates, using coordinate indices.
 * convertGeometry() runs both passes once and returns the haptic shape that wraps the mesh. The
 * converter keeps pointers to both objects but never deletes them.
 */
#include "ConvertIvToGHOST.h"

#include "haptics/gstTriPolyMesh.h"
#include "haptics/gstTriPolyMeshHaptic.h"

#include <Inventor/SoPrimitiveVertex.h>
#include <Inventor/actions/SoCallbackAction.h>
#include <Inventor/details/SoFaceDetail.h>
#include <Inventor/details/SoPointDetail.h>
#include <Inventor/nodes/SoShape.h>
#include <Inventor/nodes/SoShapeHints.h>
#include <Inventor/nodes/SoVertexProperty.h>
#include <Inventor/nodes/SoVertexShape.h>

#include <iostream>

namespace {

// Every triangle gets a fresh id from the mesh.
const int kAnyPolygonId = 2147483647;

// Coordinate index of corner `k` of the triangle that `vertex` belongs to, or
// -1 when Inventor gave no face detail.
int cornerIndex(const SoPrimitiveVertex *vertex, int k)
{
    // Gives the coordinate index of point k of the face detail attached to `vertex`. A missing
    // detail, a detail that is not a face detail, or a face with k or fewer points gives -1.
    const SoDetail *detail = vertex ? vertex->getDetail() : nullptr;
    if (!detail || !detail->isOfType(SoFaceDetail::getClassTypeId()))
        return -1;
    const SoFaceDetail *face = static_cast<const SoFaceDetail *>(detail);
    if (k >= face->getNumPoints())
        return -1;
    return face->getPoint(k)->getCoordinateIndex();
}

// The guard against a second conversion, kept in every build: a second mesh
// over the same shape, or the first one handed out twice, would end in a
// double delete. Refused with the assertion's own words, and a null result.
bool stillFresh(bool fresh, const char *expression)
{
    // Prints in the form of a failed assert, but returns instead of aborting.
    if (!fresh)
        std::cerr << "ConvertIvToGHOST: Assertion `" << expression << "' failed." << std::endl;
    return fresh;
}

} // namespace

ConvertIvToGHOST::ConvertIvToGHOST(SoVertexShape *shape, bool verbose)
    : m_done(false), m_verbose(verbose), m_shape(shape), m_hapticShape(nullptr),
      m_hapticTriMesh(nullptr)
{
}

ConvertIvToGHOST::~ConvertIvToGHOST() = default;

gstTriPolyMeshHaptic *ConvertIvToGHOST::convertGeometry()
{
    // After the first call m_hapticTriMesh is never null, because copyVertices() always returns a
    // new mesh. So every later call stops here.
    if (!stillFresh(m_hapticTriMesh == nullptr, "m_hapticTriMesh == __null"))
        return nullptr;
    if (!m_done) {
        if (m_verbose)
            std::cout << "Converting Inventor geometry to GHOST..." << std::endl;
        // The mesh has no vertices when the shape is null or its vertexProperty is not an
        // SoVertexProperty node.
        m_hapticTriMesh = copyVertices(m_shape);
        if (m_hapticTriMesh)
            m_hapticShape = createHapticNodes();
        // Set even when no haptic shape was produced, so the passes never run twice.
        m_done = true;
    }
    return m_hapticShape;
}

gstTriPolyMesh *ConvertIvToGHOST::copyVertices(SoVertexShape *shape)
{
    const SoVertexProperty *property = nullptr;
    if (shape) {
        SoNode *node = shape->vertexProperty.getValue();
        if (node && node->isOfType(SoVertexProperty::getClassTypeId()))
            property = static_cast<const SoVertexProperty *>(node);
    }
    gstTriPolyMesh *mesh = new gstTriPolyMesh;
    if (m_verbose)
        std::cout << "\tCopying all the vertices..." << std::endl;
    const int count = property ? property->vertex.getNum() : 0;
    for (int i = 0; i < count; ++i) {
        const SbVec3f &v = property->vertex[i];
        // Using id i ties mesh vertex i to coordinate i, which TriangleCB's indices depend on. A
        // vertex the mesh refuses is only reported.
        if (!mesh->createVertex(gstPoint(double(v[0]), double(v[1]), double(v[2])), i))
            std::cerr << "Unable to create gstVertex!" << std::endl;
    }
    if (m_verbose)
        std::cout << "\t" << mesh->getNumVertices() << " vertices copied." << std::endl;
    return mesh;
}

gstTriPolyMeshHaptic *ConvertIvToGHOST::createHapticNodes()
{
    if (!stillFresh(m_hapticShape == nullptr, "m_hapticShape == __null"))
        return nullptr;
    if (m_verbose)
        std::cout << "\tCreating SoCallbackAction..." << std::endl;
    SoCallbackAction triangles;
    // Registered for SoShape and its derived types, so any shape reached under m_shape reports its
    // triangles.
    triangles.addTriangleCallback(SoShape::getClassTypeId(), TriangleCB, this);
    if (m_shape)
        triangles.apply(m_shape);
    if (m_verbose)
        std::cout << "\tm_hapticTriMesh has " << m_hapticTriMesh->getNumVertices()
                  << " vertices and " << m_hapticTriMesh->getNumPolygons() << " triangles."
                  << std::endl;
    // The spatial partition is built only after every triangle has been added.
    m_hapticTriMesh->initSpatialPartition();
    gstTriPolyMeshHaptic *shape = new gstTriPolyMeshHaptic(m_hapticTriMesh);
    shape->setTouchableFrom(gstTriPolyMeshHaptic::TouchableFrom_(0));
    if (m_verbose)
        std::cout << "\tDone building the haptic mesh!" << std::endl;
    return shape;
}

void ConvertIvToGHOST::TriangleCB(void *userData, SoCallbackAction *action,
                                  const SoPrimitiveVertex *a, const SoPrimitiveVertex *b,
                                  const SoPrimitiveVertex *c)
{
    ConvertIvToGHOST *self = static_cast<ConvertIvToGHOST *>(userData);
    // With no mesh to fill, triangles are dropped without a message.
    if (!self || !self->m_hapticTriMesh)
        return;
    const int i0 = cornerIndex(a, 0);
    const int i1 = cornerIndex(b, 1);
    const int i2 = cornerIndex(c, 2);
    // A triangle with a repeated index is skipped. This includes one where two corners had no face
    // detail, since both give -1.
    if (i0 == i1 || i1 == i2 || i0 == i2) {
        std::cerr << "\tImproper triangle [" << i0 << " " << i1 << " " << i2 << "] (skipped)"
                  << std::endl;
        return;
    }
    // Counter-clockwise Inventor faces are handed over reversed, so that
    // their outside is the mesh's touchable front.
    const bool ccw = action->getVertexOrdering() == SoShapeHints::COUNTERCLOCKWISE;
    // Which corners are passed follows the shape hints in effect during the traversal. Without a
    // counter-clockwise hint the corners keep their order.
    const gstTriPoly *made = ccw ? self->m_hapticTriMesh->createTriPoly(i2, i1, i0, kAnyPolygonId)
                                 : self->m_hapticTriMesh->createTriPoly(i0, i1, i2, kAnyPolygonId);
    // A triangle the mesh refuses is reported with its first corner's position and left out.
    if (!made) {
        const SbVec3f &p = a->getPoint();
        std::cerr << "\tcreateTriPoly ERROR at [" << i0 << " " << i1 << " " << i2 << "]\n\t("
                  << p[0] << " " << p[1] << " " << p[2] << ")!" << std::endl;
    }
}
