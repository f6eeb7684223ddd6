// Carving speed: one carve of the block (both faces, under the scene lock)
// must fit well inside the 50 passes between carves, and a frame's haptic
// update must stay small next to a frame's time.
#include "VoxmoldApp.h"

#include "SceneLock.h"
#include "SculptCube.h"

#include "haptics/VirtualStylus.h"
#include "haptics/gstScene.h"

#include <Inventor/nodes/SoSphere.h>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <unistd.h>

namespace {

VoxmoldApp *makeApp()
{
    setenv("VOXMOLD_HAPTIC_DEVICE", "virtual", 1);
    setenv("VOXMOLD_HAPTIC_FIFO", "0", 1);
    VoxmoldApp *app = new VoxmoldApp(0, nullptr);
    std::FILE *quiet = std::freopen("/dev/null", "w", stderr);
    (void)quiet;
    app->buildScene();
    app->m_hapScene->stopServoLoop();
    return app;
}

// A fresh block per iteration is too costly to rebuild inside the timing, so
// each iteration carves a new 1 mm cell along a raster through the block: the
// first carves split whole levels, later ones mostly the finest.
void BM_CarveFreshCell(benchmark::State &state)
{
    static VoxmoldApp *app = makeApp();
    int cell = 0;
    for (auto _ : state) {
        const int x = cell % 30 - 15, y = (cell / 30) % 30 - 15, z = (cell / 900) % 30 - 15;
        ++cell;
        SceneLock lock;
        app->m_hapScene->beginEditBatch();
        app->modifyCube(SbVec3f(float(x), float(y), float(z)), SbVec3f(0, 0, 0), app->csize,
                        app->tempCube);
        app->m_hapScene->endEditBatch();
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_CarveFreshCell)->Iterations(3000)->Unit(benchmark::kMicrosecond);

// The first carve of an intact block: five levels split, 35 cubes made.
void BM_FirstCarveOfABlock(benchmark::State &state)
{
    for (auto _ : state) {
        state.PauseTiming();
        char dir[] = "/tmp/voxmold-bench.XXXXXX";
        if (!mkdtemp(dir) || chdir(dir) != 0)
            state.SkipWithError("no temporary directory");
        VoxmoldApp *app = makeApp();
        state.ResumeTiming();
        {
            SceneLock lock;
            app->m_hapScene->beginEditBatch();
            app->modifyCube(SbVec3f(3, 5, -7), SbVec3f(0, 0, 0), app->csize, app->tempCube);
            app->m_hapScene->endEditBatch();
        }
        state.PauseTiming();
        delete app;
        std::remove((std::string(dir) + "/scene.iv").c_str());
        rmdir(dir);
        state.ResumeTiming();
    }
}
BENCHMARK(BM_FirstCarveOfABlock)->Iterations(50)->Unit(benchmark::kMicrosecond);

// One pass of the interaction loop when it does not carve (49 of 50 passes).
void BM_UpdatePassWithoutCarving(benchmark::State &state)
{
    static VoxmoldApp *app = makeApp();
    voxhaptics::VirtualStylus::forDevice("Default PHANToM").set(gstPoint(40, 0, 40), false);
    app->m_hapScene->runServoTicks(3);
    for (auto _ : state)
        app->update();
}
BENCHMARK(BM_UpdatePassWithoutCarving)->Unit(benchmark::kNanosecond);

} // namespace

BENCHMARK_MAIN();
