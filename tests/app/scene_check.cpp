// Prints the cubes of a written scene's block, one per line as
// "edge x y z" in the block's frame (millimetres), sorted, then a summary
// line "cubes N volume V disjoint yes|no". Used by the whole-program tests.
#include "scene_census.h"

#include <Inventor/SoDB.h>
#include <Inventor/nodes/SoNode.h>

#include <cstdio>

int main(int argc, char **argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s scene.iv\n", argv[0]);
        return 2;
    }
    SoDB::init();
    SoNode *scene = census::readScene(argv[1]);
    if (!scene) {
        std::fprintf(stderr, "cannot read %s\n", argv[1]);
        return 1;
    }
    SoNode *block = census::findNamed(scene, "newCube_separator");
    if (!block) {
        std::fprintf(stderr, "no newCube_separator in %s\n", argv[1]);
        return 1;
    }
    const std::vector<census::Box> boxes = census::drawnCubes(block);
    for (const census::Box &b : boxes)
        std::printf("%g %g %g %g\n", b.edge, b.centre[0], b.centre[1], b.centre[2]);
    std::printf("cubes %zu volume %g disjoint %s\n", boxes.size(), census::volume(boxes),
                census::disjoint(boxes) ? "yes" : "no");
    scene->unref();
    return 0;
}
