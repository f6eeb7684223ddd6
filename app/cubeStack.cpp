/*
 * Allocates three n x n x n grids of pointers and fills them in one pass: each cell gets a new
 * unit SculptCube placed by translation, plus its drawn and haptic root nodes. setSize must come
 * before makeCube, and release frees only the grids, never the cubes.
 */
#include "cubeStack.h"

#include "SculptCube.h"

namespace {

// n arrays of n arrays of n null entries.
template <class T> T ***makeGrid(int n)
{
    T ***grid = new T **[n];
    for (int i = 0; i < n; ++i) {
        grid[i] = new T *[n];
        for (int j = 0; j < n; ++j)
            grid[i][j] = new T[n]();
    }
    return grid;
}

template <class T> void freeGrid(T ***&grid, int n)
{
    if (!grid)
        return;
    for (int i = 0; i < n; ++i) {
        for (int j = 0; j < n; ++j)
            delete[] grid[i][j];
        delete[] grid[i];
    }
    delete[] grid;
    // Nulling through the reference lets release run twice, as setSize and then the destructor do.
    grid = nullptr;
}

} // namespace

cubeStack::cubeStack() : sculptCubes(nullptr), size(0), ts(nullptr), gs(nullptr)
{
    cubeTransform.makeIdentity();
}

cubeStack::~cubeStack() { release(); }

void cubeStack::release()
{
    freeGrid(sculptCubes, size);
    freeGrid(ts, size);
    freeGrid(gs, size);
}

void cubeStack::setSize(int n)
{
    // Frees with the old size, so it must run before size is reassigned.
    release();
    size = n > 0 ? n : 0;
    if (size == 0)
        return;
    sculptCubes = makeGrid<SculptCube *>(size);
    ts = makeGrid<SoTransformSeparator *>(size);
    gs = makeGrid<gstSeparator *>(size);
}

void cubeStack::makeCube(SbVec3f origin)
{
    const int n = size;
    if (n == 0 || !sculptCubes)
        return;
    // Integer half: for n = 3 half is 1, so the first cube sits at origin + (1.5, -0.5, -0.5); z
    // then steps to 1.5, y to 1.5 and x to 3.5.
    const float half = float(n / 2);
    // x starts on the far side of the origin, y and z around it.
    SbVec3f p = origin + SbVec3f(half + 0.5f, -half + 0.5f, -half + 0.5f);
    for (int i = 0; i < n; ++i) {
        for (int j = 0; j < n; ++j) {
            for (int k = 0; k < n; ++k) {
                SculptCube *cube = new SculptCube;
                sculptCubes[i][j][k] = cube;
                cubeTransform.setTranslate(p);
                cube->setTransform(cubeTransform);
                cube->setSize(1.0f);
                ts[i][j][k] = cube->getOIVNode();
                gs[i][j][k] = cube->getGHOSTNode();
                p += SbVec3f(0.0f, 0.0f, 1.0f);
            }
            p += SbVec3f(0.0f, 0.0f, -float(n));
            p += SbVec3f(0.0f, 1.0f, 0.0f);
        }
        p += SbVec3f(0.0f, -float(n), 0.0f);
        p += SbVec3f(1.0f, 0.0f, 0.0f);
    }
}
