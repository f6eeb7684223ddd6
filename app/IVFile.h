// IVFile: an Inventor model made touchable. It keeps the first indexed
// triangle strip set of a file as the drawn shape and a haptic triangle mesh
// converted from it as the felt one.
#ifndef VOXMOLD_IVFILE_H
#define VOXMOLD_IVFILE_H

class SoIndexedTriangleStripSet;
class SoNode;
class SoSeparator;
class SoTransform;
class SoVertexProperty;
class gstTriPolyMesh;
class gstTriPolyMeshHaptic;

// The root of a whole Inventor file, unreferenced, or null (reported).
SoSeparator *ivReadFile(const char *name);
// A new, unreferenced transform that moves the centre of `node`'s bounding
// box to the origin and keeps its size.
SoTransform *ivCreateFitTransform(SoNode *node);

class IVFile {
  public:
    IVFile();
    // Loads and converts at once; failures are reported and leave the shapes
    // null. Names of 1024 characters or more are refused.
    explicit IVFile(const char *name);
    virtual ~IVFile();

    SoIndexedTriangleStripSet *loadGeometryFromFile();
    void setGHOSTMesh();
    void setTriMesh(SoIndexedTriangleStripSet *shape);

    SoIndexedTriangleStripSet *getOIVShape() { return ivShape; }
    gstTriPolyMeshHaptic *getGHOSTShape() { return ghostShape; }
    void setTouchableByPhantom();

  private:
    IVFile(const IVFile &) = delete;
    IVFile &operator=(const IVFile &) = delete;
    void deleteGhost();

    SoIndexedTriangleStripSet *ivShape;
    SoVertexProperty *ivVertices;
    gstTriPolyMesh *ghostMesh;
    gstTriPolyMeshHaptic *ghostShape;
    char oivFilename[1024];
};

#endif
