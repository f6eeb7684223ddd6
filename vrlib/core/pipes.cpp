// Channels and pipes: dividing the configured walls among display threads.
#include "core/pipes.h"

#include <cstdlib>
#include <cstring>
#include <vector>

#include "config/config.h"
#include "core/runtime.h"

namespace {

// Left eye maps to slot 0 and any other eye to slot 1, the second index of the per-wall viewport,
// mask, colour-mask and projection tables.
int eye_slot(ZOZOID eye) { return eye == ZOZO_LEFT_EYE ? 0 : 1; }

// Clamps ActiveWalls to 0..ZOZO_MAX_ACTIVE_WALLS so that DisplayWall reads stay in range; a
// negative count gives no walls.
int active_wall_count(const ZOZO_CONFIG_ST *config)
{
    if (config->ActiveWalls < 0)
        return 0;
    return config->ActiveWalls > ZOZO_MAX_ACTIVE_WALLS ? ZOZO_MAX_ACTIVE_WALLS
                                                       : config->ActiveWalls;
}

// Every loop over DisplayWall skips entries outside the wall-id range.
bool valid_wall(int wall) { return wall >= 0 && wall < ZOZO_NUM_WALL_IDS; }

// Each eye setting yields zero, one or two channels; an unknown value yields none.
bool draws_left(ZOZOID eyes) { return eyes == ZOZO_BOTH_EYES || eyes == ZOZO_LEFT_EYE; }
bool draws_right(ZOZOID eyes) { return eyes == ZOZO_BOTH_EYES || eyes == ZOZO_RIGHT_EYE; }

// Null before configuration and after a halt, when ZOZOptr is null.
const ZOZO_CONFIG_ST *runtime_config() { return ZOZOptr ? ZOZOptr->config : nullptr; }

// The calling thread's slot in the per-thread arrays, or -1 (also for a
// thread the runtime never registered: it has no pipe and no channel).
int caller_index()
{
    if (!ZOZOptr)
        return -1;
    int index = ZOZOThreadIndex();
    return (index >= 0 && index < ZOZO_MAX_THREADS) ? index : -1;
}

} // namespace

extern "C" {

int ZOZOCountChannels(ZOZO_ST *zozo)
{
    const ZOZO_CONFIG_ST *config = zozo->config;
    int count = 0;
    for (int i = 0; i < active_wall_count(config); ++i) {
        int wall = config->DisplayWall[i];
        // Example: one wall set to both eyes and one set to left gives 2 + 1 = 3 channels.
        if (!valid_wall(wall))
            continue;
        // Counted exactly as the channels are built, so an eye value that is
        // neither left, right nor both gives no channel rather than an
        // unfilled one.
        count += draws_left(config->WallEyes[wall]) + draws_right(config->WallEyes[wall]);
    }
    return count;
}

// Fills one channel from the configuration tables for the given wall and eye. The projection
// pointer refers into the configuration record, which must outlive the channel; pipe stays null
// until ZOZOInitPipeData copies the channel into its pipe.
void ZOZOInitChannelData(ZOZO_ST *zozo, _ZOZOchannel *channel, ZOZO_WALL_ID wall, ZOZOID eye)
{
    ZOZO_CONFIG_ST *config = zozo->config;
    const int slot = eye_slot(eye);
    channel->wall = wall;
    channel->eye = eye;
    channel->viewport = config->Viewport[wall][slot];
    // A mask is loaded only when the configuration names one; otherwise viewmask is null.
    channel->viewmask = config->ViewportMask[wall][slot]
                            ? ZOZOLoadViewmask(config->ViewportMask[wall][slot])
                            : nullptr;
    channel->colormask = config->Colormask[wall][slot];
    channel->window = config->WallGeom[wall].window;
    const char *display = config->WallGeom[wall].display_env;
    // A wall without a display variable gets an empty string, so ZOZOAssignPipeNumbers can compare
    // and ZOZOFreePipes can free a string for every channel.
    channel->display = strdup(display ? display : "");
    channel->projection = &config->ProjectionData[wall][slot];
    channel->pipe = nullptr;
}

// Numbers are dense (0..pipes-1) in order of first appearance. A channel joins the pipe of an
// earlier channel on the same wall; failing that, a channel without its own window joins any
// earlier channel with the same display string. Example: left and right of wall A, then a
// windowless channel on A's display, all get 0; if the third channel had a window it would get 1.
int ZOZOAssignPipeNumbers(const _ZOZOchannel *channels, int count, int *numbers)
{
    int pipes = 0;
    for (int i = 0; i < count; ++i) {
        numbers[i] = -1;
        for (int j = 0; j < i && numbers[i] < 0; ++j)
            if (channels[j].wall == channels[i].wall)
                numbers[i] = numbers[j];
        if (numbers[i] < 0 && !channels[i].window) {
            for (int j = 0; j < i && numbers[i] < 0; ++j)
                if (strcmp(channels[j].display, channels[i].display) == 0)
                    numbers[i] = numbers[j];
        }
        if (numbers[i] < 0)
            numbers[i] = pipes++;
    }
    return pipes;
}

// Collects every channel numbered `number` into a private array, in staging order. At least one
// slot is allocated so that calloc is never asked for zero bytes.
void ZOZOInitPipeData(_ZOZOpipedata *pipe, int number, const _ZOZOchannel *channels,
                      const int *numbers, int count)
{
    // Zeroing first makes numChannels start the count at 0.
    memset(pipe, 0, sizeof *pipe);
    pipe->number = number;
    for (int i = 0; i < count; ++i)
        pipe->numChannels += (numbers[i] == number);
    pipe->channels = static_cast<_ZOZOchannel *>(
        calloc(pipe->numChannels ? pipe->numChannels : 1, sizeof(_ZOZOchannel)));
    int n = 0;
    for (int i = 0; i < count; ++i) {
        if (numbers[i] != number)
            continue;
        pipe->channels[n] = channels[i];
        // Each copy points back at its own pipe, not at the staging entry.
        pipe->channels[n].pipe = pipe;
        ++n;
    }
    // The pipe's display is taken from its first channel.
    pipe->geometry.display_env = strdup(n > 0 ? pipe->channels[0].display : "");
    // The pipe numbered 0 is the master, and it holds the first staged channel.
    pipe->master = (number == 0);
}

void ZOZOInitPipes(ZOZO_ST *zozo)
{
    if (!zozo || !zozo->config || !zozo->disp)
        return;
    ZOZO_CONFIG_ST *config = zozo->config;
    const int count = ZOZOCountChannels(zozo);

    // The list is a staging area: the pipes take over its masks and strings.
    std::vector<_ZOZOchannel> channels(count);
    // Channels are built with the same filters ZOZOCountChannels uses, so n ends equal to count
    // and never runs past the vector.
    int n = 0;
    for (int i = 0; i < active_wall_count(config); ++i) {
        const int wall = config->DisplayWall[i];
        if (!valid_wall(wall))
            continue;
        const ZOZOID eyes = config->WallEyes[wall];
        if (draws_left(eyes))
            ZOZOInitChannelData(zozo, &channels[n++], static_cast<ZOZO_WALL_ID>(wall),
                                ZOZO_LEFT_EYE);
        if (draws_right(eyes))
            ZOZOInitChannelData(zozo, &channels[n++], static_cast<ZOZO_WALL_ID>(wall),
                                ZOZO_RIGHT_EYE);
    }

    std::vector<int> numbers(count);
    const int numPipes = ZOZOAssignPipeNumbers(channels.data(), count, numbers.data());
    _ZOZOpipedata *pipes = nullptr;
    // With no channels no pipe array is allocated: pipes stays null and numPipes 0.
    if (numPipes > 0) {
        pipes = static_cast<_ZOZOpipedata *>(calloc(numPipes, sizeof(_ZOZOpipedata)));
        for (int p = 0; p < numPipes; ++p)
            ZOZOInitPipeData(&pipes[p], p, channels.data(), numbers.data(), count);
    }

    _ZOZOdispdata *disp = zozo->disp;
    disp->numPipes = numPipes;
    disp->pipes = pipes;
    // The master wall is the first DisplayWall entry, or ZOZO_BOGUS_WALL when no wall is active.
    disp->masterWall = active_wall_count(config) > 0 ? config->DisplayWall[0] : ZOZO_BOGUS_WALL;
}

void ZOZOGetStereoFlag(ZOZO_ST *zozo)
{
    if (!zozo || !zozo->config || !zozo->disp)
        return;
    const ZOZO_CONFIG_ST *config = zozo->config;
    int eyes = 0;
    for (int i = 0; i < active_wall_count(config); ++i) {
        const int wall = config->DisplayWall[i];
        if (!valid_wall(wall))
            continue;
        if (draws_left(config->WallEyes[wall]))
            eyes |= 1;
        if (draws_right(config->WallEyes[wall]))
            eyes |= 2;
    }
    // Stereo needs both eyes drawn somewhere, not necessarily on the same wall: one wall set to
    // left and another set to right gives stereo.
    zozo->disp->stereo = (eyes == 3);
}

int ZOZONumPipes(void) { return (ZOZOptr && ZOZOptr->disp) ? ZOZOptr->disp->numPipes : 0; }

int ZOZOPipeNumber(void)
{
    const int index = caller_index();
    // -1 for a thread without a pipe, or when the runtime is not configured.
    if (index < 0 || !ZOZOptr->pipe || !ZOZOptr->pipe[index])
        return -1;
    return ZOZOptr->pipe[index]->number;
}

int ZOZOMasterWall(void)
{
    if (!ZOZOptr || !ZOZOptr->disp)
        return 0;
    const int index = caller_index();
    // 1 only when the caller's wall is the master wall; 0 in every other case, including
    // unregistered threads.
    return index >= 0 && ZOZOWallTLS[index] == ZOZOptr->disp->masterWall;
}

void ZOZOGetViewport(int *x, int *y, int *width, int *height)
{
    const int index = caller_index();
    // A caller without a channel gets its outputs left unchanged.
    if (index < 0 || !ZOZOptr->channel || !ZOZOptr->channel[index])
        return;
    const ZOZO_VIEWPORT_ST &v = ZOZOptr->channel[index]->viewport;
    if (x)
        *x = v.x0;
    if (y)
        *y = v.y0;
    if (width)
        *width = v.x1 - v.x0 + 1;
    if (height)
        *height = v.y1 - v.y0 + 1;
}

// Every wall id starts at ZOZO_NULL; only listed, valid walls get their configured eye setting.
void ZOZOGetActiveChannels(ZOZOID eyes[ZOZO_NUM_WALL_IDS])
{
    for (int wall = 0; wall < ZOZO_NUM_WALL_IDS; ++wall)
        eyes[wall] = ZOZO_NULL;
    const ZOZO_CONFIG_ST *config = runtime_config();
    if (!config)
        return;
    for (int i = 0; i < active_wall_count(config); ++i) {
        const int wall = config->DisplayWall[i];
        if (valid_wall(wall))
            eyes[wall] = config->WallEyes[wall];
    }
}

void ZOZOGetPipeChannels(ZOZOID eyes[ZOZO_NUM_WALL_IDS])
{
    for (int wall = 0; wall < ZOZO_NUM_WALL_IDS; ++wall)
        eyes[wall] = ZOZO_NULL;
    const int index = caller_index();
    if (index < 0 || !ZOZOptr->pipe || !ZOZOptr->pipe[index])
        return;
    const _ZOZOpipedata *pipe = ZOZOptr->pipe[index];
    int bits[ZOZO_NUM_WALL_IDS] = {0};
    for (int i = 0; i < pipe->numChannels; ++i) {
        const _ZOZOchannel &channel = pipe->channels[i];
        if (valid_wall(channel.wall))
            bits[channel.wall] |= (channel.eye == ZOZO_LEFT_EYE) ? 1 : 2;
    }
    static const ZOZOID by_bits[4] = {ZOZO_NULL, ZOZO_LEFT_EYE, ZOZO_RIGHT_EYE, ZOZO_BOTH_EYES};
    for (int wall = 0; wall < ZOZO_NUM_WALL_IDS; ++wall)
        eyes[wall] = by_bits[bits[wall]];
}

// Releases what ZOZOInitPipes allocated: each channel's display string and viewmask, each pipe's
// channel array and display string, then the pipe array. The reset at the end makes a second call
// do nothing.
void ZOZOFreePipes(_ZOZOdispdata *disp)
{
    if (!disp)
        return;
    for (int p = 0; p < disp->numPipes; ++p) {
        _ZOZOpipedata &pipe = disp->pipes[p];
        for (int c = 0; c < pipe.numChannels; ++c) {
            free(pipe.channels[c].display);
            ZOZOFreeViewmask(pipe.channels[c].viewmask);
        }
        free(pipe.channels);
        free(pipe.geometry.display_env);
    }
    free(disp->pipes);
    disp->pipes = nullptr;
    disp->numPipes = 0;
}

} // extern "C"
