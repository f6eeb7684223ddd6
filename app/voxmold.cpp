// voxmold: configures the runtime, builds the sculpting scene, hands the
// shell's callbacks to the display threads and runs the haptic interaction
// loop on the application thread until Escape is pressed in a runtime window.
#include "VoxmoldApp.h"

#include "zozo_ogl.h"

#include <X11/Xlib.h>
#include <cstdio>

VoxmoldApp *app = nullptr;

namespace {
// The runtime calls every callback with five pointer-sized words, of which
// the shell registers one: the application object.
ZOZOCALLBACK asCallback(void (*trampoline)(OIVAppShell *))
{
    return reinterpret_cast<ZOZOCALLBACK>(trampoline);
}
} // namespace

int main(int argc, char **argv)
{
    XInitThreads();

    char units[] = "units meters";
    char *defaults[] = {units, nullptr};
    ZOZOConfigure(nullptr, nullptr, defaults);
    ZOZOSetOption(ZOZO_SIM_DRAWWAND, 0);

    app = new VoxmoldApp(argc, argv);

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

    while (!ZOZOgetbutton(ZOZO_ESCKEY))
        app->update();

    ZOZOStopApplication(nullptr, 0);
    if (app) {
        delete app;
        app = nullptr;
    }
    ZOZOExit();
    return 0;
}
