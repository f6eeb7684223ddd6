// ConvertIvToGHOST: turns one Inventor vertex shape into a touchable haptic
// triangle mesh. Vertex i of the mesh is coordinate i of the shape's
// vertexProperty node, so every coordinate index that Inventor reports for a
// triangle corner is directly a mesh vertex id.
#ifndef VOXMOLD_CONVERTIVTOGHOST_H
#define VOXMOLD_CONVERTIVTOGHOST_H

class SoCallbackAction;
class SoPrimitiveVertex;
class SoVertexShape;
class gstTriPolyMesh;
class gstTriPolyMeshHaptic;

class ConvertIvToGHOST {
  public:
    ConvertIvToGHOST(SoVertexShape *shape, bool verbose);
    // The mesh and its haptic shape belong to the caller.
    virtual ~ConvertIvToGHOST();

    // Once per converter: a second call is refused with a message and null.
    gstTriPolyMeshHaptic *convertGeometry();
    gstTriPolyMesh *copyVertices(SoVertexShape *shape);
    gstTriPolyMeshHaptic *createHapticNodes();

    static void TriangleCB(void *userData, SoCallbackAction *action, const SoPrimitiveVertex *a,
                           const SoPrimitiveVertex *b, const SoPrimitiveVertex *c);

  private:
    bool m_done;
    bool m_verbose;
    SoVertexShape *m_shape;
    gstTriPolyMeshHaptic *m_hapticShape;
    gstTriPolyMesh *m_hapticTriMesh;
};

#endif
