// Configures the runtime from the lines in ZOZO_TEST_DEFAULTS, runs it for a
// few frames and exits through ZOZOExit: one short runtime life for tests
// that look at what the start-up and the display threads did.
#include <cstdio>
#include <unistd.h>

#include "test_defaults.h"
#include "zozo_ogl.h"

int main()
{
    ZOZOConfigure(nullptr, nullptr, zozotest::testDefaultLines());
    ZOZOInit();
    int start = ZOZOGetFrameNumber();
    for (int i = 0; i < 2000 && ZOZOGetFrameNumber() < start + 3; i++)
        usleep(5000);
    printf("three frames: %s\n", ZOZOGetFrameNumber() >= start + 3 ? "yes" : "no");
    fflush(stdout);
    ZOZOExit();
    return 99; // not reached
}
