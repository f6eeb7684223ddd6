// SculptCube: one voxel of the block, with a drawn face (an Inventor subgraph)
// and a felt face (a haptic subgraph) that always carry the same box at the
// same place. Cubes form an octree through `child`; the carving code fills it.
#ifndef VOXMOLD_SCULPTCUBE_H
#define VOXMOLD_SCULPTCUBE_H

#include "Observer.h"

class SbMatrix;
class SbVec3f;
class SoCube;
class SoMaterial;
class SoMatrixTransform;
class SoTransformSeparator;
class gstCube;
class gstSeparator;
class gstTransform;

class SculptCube : public Subject {
  public:
    SculptCube();
    // Frees the haptic nodes, drops this cube's Inventor references. The
    // haptic separator must already be out of any haptic parent.
    ~SculptCube() override;

    SoTransformSeparator *getOIVNode() const { return separator; }
    SoCube *getOIVCube() const { return cube; }
    gstSeparator *getGHOSTNode() const { return hapticSeparator; }
    gstCube *getGHOSTCube() const { return hapticCube; }
    int getVal() const { return val; }
    int getOIVNodeId() const { return 0; }

    void setParent(SculptCube *p) { parent = p; }
    // Once per cube: each call appends the drawn box to the separator again.
    void setSize(const float &s);
    // One matrix for both faces, copied element by element, row by row.
    void setTransform(const SbMatrix &m);
    void setDiffuseColor(const SbVec3f &rgb);
    void setTransparency(const float &t);
    int isTouched() const;

    static void EventCB(gstTransform *node, void *data, void *user);
    static void GraphicCB(gstTransform *node, void *data, void *user);

    // The octree. Written by the application thread while carving (under the
    // SceneLock); no other thread reads it.
    SculptCube **child; // 8 entries, not owned; null until filled
    int val;
    int lod;
    int rollno;
    int avail;
    SculptCube *parent;

    SoMaterial *material;
    SoTransformSeparator *separator;
    SoCube *cube;
    SoMatrixTransform *transform;
    gstSeparator *hapticSeparator;
    gstCube *hapticCube;

  private:
    SculptCube(const SculptCube &) = delete;
    SculptCube &operator=(const SculptCube &) = delete;
};

#endif
