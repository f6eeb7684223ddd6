// Opening and exporting the largest block (a cell carved in each of its
// 4 096 2 mm cubes: 28 672 cubes), against writing its scene.iv:
//   - scene.iv written (Inventor's write action, synced, as at exit);
//   - scene.stl exported (exportStl: the block read from the drawn graph
//     under the scene lock, the surface, the synced write), and the
//     surface alone;
//   - the file opened (BlockFile: parsed and checked) and the scene built
//     from it (buildScene with the octree rebuilt), against building an
//     intact one;
//   - the sizes of both files.
// Each figure is the median of `rounds` runs (default 5).
//   build/bench/app/app_block_file_bench [rounds]
#include "BlockFile.h"
#include "BlockStl.h"
#include "VoxmoldApp.h"
#include "bench/support/bench_support.h"

#include "SceneLock.h"
#include "haptics/gstScene.h"

#include <Inventor/actions/SoWriteAction.h>
#include <Inventor/nodes/SoSeparator.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

double nowMs()
{
    return std::chrono::duration<double, std::milli>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

VoxmoldApp *makeApp(const char *open)
{
    VoxmoldApp *app = new VoxmoldApp(0, nullptr);
    if (open && !app->openBlock(open))
        std::exit(1);
    app->buildScene();
    app->m_hapScene->stopServoLoop();
    return app;
}

long fileBytes(const char *path)
{
    struct stat st;
    return stat(path, &st) == 0 ? long(st.st_size) : -1;
}

void writeScene(SoNode *root, const char *path)
{
    FILE *file = std::fopen(path, "w");
    if (!file)
        std::exit(1);
    SoWriteAction write;
    write.getOutput()->setFilePointer(file);
    write.apply(root);
    write.getOutput()->closeFile();
    std::fflush(file);
    fsync(fileno(file));
    std::fclose(file);
}

} // namespace

int main(int argc, char **argv)
{
    const int rounds = argc > 1 ? std::atoi(argv[1]) : 5;
    char dir[] = "/tmp/voxmold-blockbench.XXXXXX";
    if (!mkdtemp(dir) || chdir(dir) != 0)
        return 1;
    setenv("VOXMOLD_HAPTIC_DEVICE", "virtual", 1);
    setenv("VOXMOLD_HAPTIC_FIFO", "0", 1);
    std::FILE *quiet = std::freopen("/dev/null", "w", stderr);
    (void)quiet;

    VoxmoldApp *largest = makeApp(nullptr);
    SoNode *root = SoNode::getByName("OIVSceneRoot");
    {
        SceneLock lock;
        largest->m_hapScene->beginEditBatch();
        for (int z = -16; z < 16; z += 2)
            for (int y = -16; y < 16; y += 2)
                for (int x = -16; x < 16; x += 2)
                    largest->modifyCube(SbVec3f(float(x), float(y), float(z)), SbVec3f(0, 0, 0),
                                        largest->csize, largest->tempCube);
        largest->m_hapScene->endEditBatch();
    }
    std::printf("largest block: %d cubes shown\n", largest->cubesShown());

    std::vector<double> write_iv, export_stl, surface, open_file, build_open, build_intact;
    std::size_t triangles = 0;
    for (int i = 0; i < rounds; ++i) {
        double t = nowMs();
        writeScene(root, "scene.iv");
        write_iv.push_back(nowMs() - t);
        t = nowMs();
        largest->exportStl();
        export_stl.push_back(nowMs() - t);
    }
    BlockFile file;
    std::string why;
    if (!file.read("scene.iv", &why)) {
        std::printf("cannot read scene.iv: %s\n", why.c_str());
        return 1;
    }
    const std::vector<std::uint8_t> cells = file.tree().filledCells();
    for (int i = 0; i < rounds; ++i) {
        double t = nowMs();
        triangles = BlockStl::surface(cells, BlockTree::kEdge_mm).size();
        surface.push_back(nowMs() - t);
    }
    for (int i = 0; i < rounds; ++i) {
        VoxmoldApp *app = new VoxmoldApp(0, nullptr);
        double t = nowMs();
        if (!app->openBlock("scene.iv"))
            return 1;
        open_file.push_back(nowMs() - t);
        t = nowMs();
        app->buildScene();
        build_open.push_back(nowMs() - t);
        app->m_hapScene->stopServoLoop();
        if (app->cubesShown() != largest->cubesShown()) {
            std::printf("opened block shows %d cubes, not %d\n", app->cubesShown(),
                        largest->cubesShown());
            return 1;
        }
        VoxmoldApp *intact = new VoxmoldApp(0, nullptr);
        t = nowMs();
        intact->buildScene();
        build_intact.push_back(nowMs() - t);
        intact->m_hapScene->stopServoLoop();
        // The apps stay: deleting one writes its scene.iv over the one read.
    }
    using zozobench::percentile;
    std::printf("median of %d rounds, milliseconds\n", rounds);
    std::printf("  write scene.iv (synced)              %8.1f   %ld bytes\n",
                percentile(write_iv, 0.5), fileBytes("scene.iv"));
    std::printf("  export scene.stl (exportStl, synced) %8.1f   %ld bytes, %zu triangles\n",
                percentile(export_stl, 0.5), fileBytes("scene.stl"), triangles);
    std::printf("    of which the surface               %8.1f\n", percentile(surface, 0.5));
    std::printf("  open scene.iv (read and check)       %8.1f\n", percentile(open_file, 0.5));
    std::printf("  build the scene from it              %8.1f\n", percentile(build_open, 0.5));
    std::printf("  build an intact scene                %8.1f\n", percentile(build_intact, 0.5));
    std::system(("rm -rf '" + std::string(dir) + "'").c_str());
    std::fflush(stdout);
    _exit(0);
}
