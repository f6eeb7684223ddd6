/*
 * Loads an Inventor file, takes its first indexed triangle strip set as the drawn shape, and keeps
 * it referenced in ivShape. It then converts that shape through ConvertIvToGHOST into a haptic
 * shape, which IVFile owns together with its mesh. A shape is accepted only if its coordinates are
 * in an SoVertexProperty node and every coordIndex entry is -1 or a valid coordinate, because the
 * converter uses those numbers as vertex ids without checking. setTriMesh() runs an already built
 * shape through the same check. deleteGhost() frees the haptic pair before a new one is taken and
 * in the destructor.
 */
#include "IVFile.h"

#include "ConvertIvToGHOST.h"

#include "haptics/gstTriPolyMesh.h"
#include "haptics/gstTriPolyMeshHaptic.h"

#include <Inventor/SbViewportRegion.h>
#include <Inventor/SoDB.h>
#include <Inventor/SoInput.h>
#include <Inventor/SoPath.h>
#include <Inventor/actions/SoGetBoundingBoxAction.h>
#include <Inventor/actions/SoSearchAction.h>
#include <Inventor/nodes/SoIndexedTriangleStripSet.h>
#include <Inventor/nodes/SoSeparator.h>
#include <Inventor/nodes/SoTransform.h>
#include <Inventor/nodes/SoVertexProperty.h>

#include <cstring>
#include <iostream>

SoSeparator *ivReadFile(const char *name)
{
    if (!name)
        return nullptr;
    SoInput input;
    if (!input.openFile(name)) {
        std::cerr << "Cannot open file " << name << std::endl;
        return nullptr;
    }
    // readAll puts the whole file under one separator; a parse failure gives null.
    SoSeparator *root = SoDB::readAll(&input);
    if (!root) {
        std::cerr << "Problem reading file " << name << std::endl;
        return nullptr;
    }
    input.closeFile();
    return root;
}

SoTransform *ivCreateFitTransform(SoNode *node)
{
    SoGetBoundingBoxAction bounds(SbViewportRegion(500, 500));
    bounds.apply(node);
    const SbBox3f box = bounds.getBoundingBox();
    // A box from (0,0,0) to (10,20,30) has centre (5,10,15), so the transform translates by
    // (-5,-10,-15).
    const SbVec3f centre = 0.5f * (box.getMax() + box.getMin());
    const float scale = 1.0f;
    SoTransform *fit = new SoTransform;
    fit->scaleFactor.setValue(scale, scale, scale);
    fit->translation.setValue(-scale * centre[0], -scale * centre[1], -scale * centre[2]);
    return fit;
}

IVFile::IVFile()
    : ivShape(nullptr), ivVertices(nullptr), ghostMesh(nullptr), ghostShape(nullptr), oivFilename()
{
}

IVFile::IVFile(const char *name)
    : ivShape(nullptr), ivVertices(nullptr), ghostMesh(nullptr), ghostShape(nullptr), oivFilename()
{
    const std::size_t length = name ? std::strlen(name) : 0;
    // The name and its terminator must fit: at most sizeof oivFilename - 1, that is 1023
    // characters. A null name gives length 0 and leaves the buffer empty.
    if (length >= sizeof oivFilename) {
        // Cutting the name would load some other file, if any.
        std::cerr << "ERROR: (IVFile::IVFile) file name of " << length
                  << " characters is too long (at most " << sizeof oivFilename - 1 << ")"
                  << std::endl;
    } else {
        if (name)
            std::memcpy(oivFilename, name, length + 1);
        SoIndexedTriangleStripSet *shape = loadGeometryFromFile();
        if (shape) {
            ivShape = shape;
            ivVertices = static_cast<SoVertexProperty *>(shape->vertexProperty.getValue());
            setGHOSTMesh();
            return;
        }
    }
    std::cerr << "ERROR: IVFile unable to load geometry!" << std::endl;
}

IVFile::~IVFile()
{
    // Drops the reference taken when the shape was accepted in loadGeometryFromFile() or
    // setTriMesh().
    if (ivShape)
        ivShape->unref();
    deleteGhost();
}

void IVFile::deleteGhost()
{
    if (ghostShape) {
        // The mesh is taken from the haptic shape and freed with it; ghostMesh only copies that
        // pointer.
        delete ghostShape->getTriPolyMesh();
        delete ghostShape;
    }
    ghostShape = nullptr;
    ghostMesh = nullptr;
}

namespace {

// Why `shape` cannot be converted, or null. The converter reads coordinates
// from the shape's own vertexProperty node and trusts every coordinate index.
const char *unusableShape(SoIndexedTriangleStripSet *shape)
{
    SoNode *property = shape->vertexProperty.getValue();
    if (!property || !property->isOfType(SoVertexProperty::getClassTypeId()))
        return "keeps its coordinates outside vertexProperty";
    const int coordinates = static_cast<SoVertexProperty *>(property)->vertex.getNum();
    // A vertexProperty with no coordinates is refused as well.
    if (coordinates == 0)
        return "keeps its coordinates outside vertexProperty";
    const int32_t *index = shape->coordIndex.getValues(0);
    for (int i = 0; i < shape->coordIndex.getNum(); ++i)
        if (index[i] < -1 || index[i] >= coordinates)
            return "has a coordinate index beyond its coordinates";
    return nullptr;
}

} // namespace

SoIndexedTriangleStripSet *IVFile::loadGeometryFromFile()
{
    SoSeparator *root = ivReadFile(oivFilename);
    if (!root) {
        std::cerr << "ERROR: (IVFile::loadGeometryFromFile) failed to read " << oivFilename
                  << std::endl;
        return nullptr;
    }
    // Held so the graph stays alive while it is searched.
    root->ref();

    SoIndexedTriangleStripSet *result = nullptr;
    SoSearchAction search;
    // TRUE lets types derived from SoIndexedTriangleStripSet match too. The search stops at the
    // first match.
    search.setType(SoIndexedTriangleStripSet::getClassTypeId(), TRUE);
    search.apply(root);
    SoPath *path = search.getPath();
    if (path) {
        result = static_cast<SoIndexedTriangleStripSet *>(path->getTail());
        if (const char *why = unusableShape(result)) {
            std::cerr << "ERROR: (IVFile::loadGeometryFromFile) the triangle strip set in "
                      << oivFilename << " " << why << std::endl;
            result = nullptr;
        } else {
            // Referenced before the root is released, so the chosen shape outlives the rest of the
            // file's graph.
            result->ref();
        }
    } else {
        std::cerr << "ERROR: (IVFile::loadGeometryFromFile) unable to locate "
                  << "a triangle strip" << std::endl;
    }
    // The search action's path holds references too; drop it before the root.
    search.reset();
    root->unref();
    return result;
}

void IVFile::setGHOSTMesh()
{
    if (!ivShape)
        return;
    ConvertIvToGHOST converter(ivShape, false);
    gstTriPolyMeshHaptic *shape = converter.convertGeometry();
    // The old haptic pair is freed only after the new conversion has run. A null result still
    // clears it.
    deleteGhost();
    ghostShape = shape;
    ghostMesh = shape ? shape->getTriPolyMesh() : nullptr;
}

void IVFile::setTriMesh(SoIndexedTriangleStripSet *shape)
{
    // One shape per IVFile: a shape that is already loaded blocks this call.
    if (ivShape) {
        std::cerr << "ERROR: (IVFile::setTriMesh) Need to reset the mesh!" << std::endl;
        return;
    }
    if (!shape)
        return;
    shape->ref();
    if (const char *why = unusableShape(shape)) {
        std::cerr << "ERROR: (IVFile::setTriMesh) the triangle strip set " << why << std::endl;
        // The caller still holds the node it passed.
        shape->unrefNoDelete();
        return;
    }
    ivShape = shape;
    ivVertices = static_cast<SoVertexProperty *>(shape->vertexProperty.getValue());
    setGHOSTMesh();
}

void IVFile::setTouchableByPhantom()
{
    // There is no haptic shape when loading or conversion failed.
    if (!ghostShape) {
        std::cerr << "ERROR: (IVFile::setTouchableByPhantom) no haptic shape" << std::endl;
        return;
    }
    ghostShape->setTouchableByPHANToM(1);
}
