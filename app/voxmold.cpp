// voxmold: configures the runtime, builds the sculpting scene, hands the
// shell's callbacks to the display threads and runs the haptic interaction
// loop on the application thread until Escape is pressed in a runtime window.
#include "StopSignals.h"
#include "VoxmoldApp.h"

#include "zozo_ogl.h"

#include <X11/Xlib.h>
#include <chrono>
#include <cstdio>
#include <cstring>

VoxmoldApp *app = nullptr;

namespace {
// The runtime calls every callback with five pointer-sized words, of which
// the shell registers one: the application object.
ZOZOCALLBACK asCallback(void (*trampoline)(OIVAppShell *))
{
    return reinterpret_cast<ZOZOCALLBACK>(trampoline);
}
// Ctrl-C or SIGTERM ends the loop as Escape does: the runtime holds Escape
// down, which on a cluster reaches every node with the master's next frame
// (a slave asks the master for it). Should the key not come within
// kEscapeWait (a display that draws no frames), the loop ends by itself.
bool stopSignalled()
{
    using Clock = std::chrono::steady_clock;
    const auto kEscapeWait = std::chrono::seconds(10);
    static bool asked = false;
    static Clock::time_point limit;
    const int signal = StopSignals::requested();
    if (!signal)
        return false;
    if (!asked) {
        asked = true;
        limit = Clock::now() + kEscapeWait;
        printf("voxmold: %s: ending as with Escape\n", strsignal(signal));
        fflush(stdout);
        ZOZODistribRequestStop();
        return false;
    }
    if (Clock::now() < limit)
        return false;
    fprintf(stderr, "ERROR: (main) Escape did not come within 10 s of the stop signal; "
                    "voxmold ends without it\n");
    return true;
}

} // namespace

const char *const kKeys =
    "keys: A / B grow / shrink the tool, K switches it between sphere and cube,\n"
    "      space prints the contact point, E writes scene.stl,\n"
    "      Escape ends (scene.iv and scene.stl are written in the working directory)\n";

int main(int argc, char **argv)
{
    if (argc == 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
        std::printf("usage: voxmold [-keyword value ...] [block.iv]\n"
                    "  block.iv   a scene.iv voxmold wrote earlier: carving goes on from it\n"
                    "  -keyword value   the runtime's configuration options\n%s",
                    kKeys);
        return 0;
    }
    XInitThreads();

    char units[] = "units meters";
    char *defaults[] = {units, nullptr};
    // The runtime takes its own options (a dash, a keyword, a value) out of
    // the arguments; what is left is voxmold's.
    ZOZOConfigure(&argc, argv, defaults);
    ZOZOSetOption(ZOZO_SIM_DRAWWAND, 0);

    app = new VoxmoldApp(argc, argv);
    const char *block = argc > 1 ? argv[1] : nullptr;
    if (argc > 2 || (block && block[0] == '-')) {
        std::fprintf(stderr,
                     "ERROR: (voxmold) %s \"%s\"; usage: voxmold [-keyword value ...] "
                     "[block.iv]\n",
                     argc > 2 ? "more than one block to open, from" : "unknown option",
                     argc > 2 ? argv[2] : block);
        ZOZOTerminate(1);
    }
    // A file that is not a block voxmold wrote ends the program here, before
    // anything of it is shown.
    if (block && !app->openBlock(block))
        ZOZOTerminate(1);
    std::printf("voxmold %s", kKeys);

    printf("building the scene...\n");
    app->buildScene();
    printf("out of app->build scene");

    ZOZOInitApplication(asCallback(OIVAppShell::DisplayInitCB), 1, static_cast<OIVAppShell *>(app));
    ZOZOFrameFunction(asCallback(OIVAppShell::FrameUpdateCB), 1, static_cast<OIVAppShell *>(app));
    ZOZODisplay(asCallback(OIVAppShell::FrameDrawCB), 1, static_cast<OIVAppShell *>(app));

    printf("calling ZOZOInit...\n");
    ZOZOInit();
    printf("starting main loop!\n");
    fflush(stdout);
    StopSignals::install();

    while (!ZOZOgetbutton(ZOZO_ESCKEY) && !stopSignalled())
        app->update();

    ZOZOStopApplication(nullptr, 0);
    if (app) {
        delete app;
        app = nullptr;
    }
    ZOZOExit();
    return 0;
}
