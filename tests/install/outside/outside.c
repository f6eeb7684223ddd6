/* A program written outside the repository against the installed runtime:
 * it runs a few frames without a display and stops. Written in C to show the
 * public header is plain C. */
#include <zozo_ogl.h>

#include <stdio.h>
#include <unistd.h>

static int frames;

static void count_frames(void *a, void *b, void *c, void *d, void *e)
{
    (void)a; (void)b; (void)c; (void)d; (void)e;
    frames++;
}

int main(void)
{
    char walls[] = "walls *";
    char *defaults[] = {walls, NULL};
    ZOZOConfigure(NULL, NULL, defaults);
    ZOZOFrameFunction(count_frames, 0);
    ZOZOInit();
    while (ZOZOGetFrameNumber() < 3)
        ZOZOUSleep(10000);
    ZOZOPrintf("outside program saw frame %d\n", ZOZOGetFrameNumber() >= 3 ? 3 : -1);
    ZOZOHalt();
    return 0;
}
