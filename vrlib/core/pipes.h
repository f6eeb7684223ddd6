/* Channels (one wall seen by one eye) and pipes (one window driven by one
 * display thread). Built once by ZOZOConfigure on the application thread
 * before any display thread starts and read without locks afterwards; only a
 * pipe's geometry is written later, by that pipe's own display thread. */
#ifndef ZOZO_CORE_PIPES_H
#define ZOZO_CORE_PIPES_H

#include "zozo_config.h"

#ifdef __cplusplus
extern "C" {
#endif

struct _ZOZOchannel {
    ZOZO_WALL_ID wall;
    ZOZOID eye; /* ZOZO_LEFT_EYE or ZOZO_RIGHT_EYE */
    ZOZO_VIEWPORT_ST viewport;
    ZOZO_VIEWMASK_ST *viewmask; /* null when the channel has no mask */
    int colormask;
    int window;
    char *display;                /* private copy, never null */
    ZOZO_PROJINFO_ST *projection; /* into the configuration record */
    _ZOZOpipedata *pipe;
};

struct _ZOZOpipedata {
    int number;
    int numChannels;
    _ZOZOchannel *channels;  /* the pipe's own copies */
    ZOZO_WINDOW_ST geometry; /* written by the pipe's display thread */
    int master;              /* pipe number 0 */
};

void ZOZOInitPipes(ZOZO_ST *zozo);
void ZOZOGetStereoFlag(ZOZO_ST *zozo);

/* The steps of ZOZOInitPipes. */
int ZOZOCountChannels(ZOZO_ST *zozo);
void ZOZOInitChannelData(ZOZO_ST *zozo, _ZOZOchannel *channel, ZOZO_WALL_ID wall, ZOZOID eye);
int ZOZOAssignPipeNumbers(const _ZOZOchannel *channels, int count, int *numbers);
void ZOZOInitPipeData(_ZOZOpipedata *pipe, int number, const _ZOZOchannel *channels,
                      const int *numbers, int count);

/* Loads a viewport mask file; null when it cannot be opened. */
ZOZO_VIEWMASK_ST *ZOZOLoadViewmask(const char *name);
void ZOZOFreeViewmask(ZOZO_VIEWMASK_ST *mask);

/* Frees the pipe and channel records ZOZOInitPipes made and empties the
 * display state's pipe list. The runtime keeps its pipes until the process
 * ends; this is for programs that build layouts over and over. */
void ZOZOFreePipes(_ZOZOdispdata *disp);

#ifdef __cplusplus
}
#endif

#endif
