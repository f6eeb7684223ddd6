// cubeStack: a solid n x n x n block of unit sculpt cubes made in one go,
// with three index arrays over it (cubes, their drawn roots, their haptic
// roots) for the caller to add to its graphs and attach its observer to.
#ifndef VOXMOLD_CUBESTACK_H
#define VOXMOLD_CUBESTACK_H

#include "Observer.h"

#include <Inventor/SbLinear.h>

class SculptCube;
class SoTransformSeparator;
class gstSeparator;

class cubeStack : public Subject {
  public:
    cubeStack();
    // Frees the index arrays only; cubes and nodes belong to the scene.
    ~cubeStack() override;

    // A second call releases the arrays of the first (not the cubes).
    void setSize(int n);
    void makeCube(SbVec3f origin);

    SculptCube ****sculptCubes;
    int size;
    SbMatrix cubeTransform;
    SoTransformSeparator ****ts;
    gstSeparator ****gs;

  private:
    cubeStack(const cubeStack &) = delete;
    cubeStack &operator=(const cubeStack &) = delete;
    void release();
};

#endif
