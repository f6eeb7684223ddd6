// Configures the runtime once from whatever configuration files its
// environment names (ZOZO_HOME, HOME, the working directory) and the lines
// in ZOZO_TEST_DEFAULTS, prints what it chose for tracking, and stops.
#include <cstdio>

#include "core/runtime.h"
#include "test_defaults.h"
#include "zozo_ogl.h"

int main()
{
    ZOZOConfigure(nullptr, nullptr, zozotest::testDefaultLines());
    printf("configured tracker=%d controller=%d sensors=%u buttons=%u\n", ZOZOConfig->TrackerType,
           ZOZOConfig->ControllerType, ZOZOptr->num_sensors, ZOZOController->num_buttons);
    fflush(stdout);
    ZOZOExit(); // before ZOZOInit: warns, releases what ZOZOConfigure made, status 1
    return 0;
}
