// A cluster node with a window, as an application would be written:
//
//   cluster_display_node <last frame | -1> <screenshot frame>
//
// Every node draws the same wall (its window placed by its configuration):
// a quad in the world, moved by the navigation matrix and coloured by the
// display data in use, seen from the tracked head. The master display
// thread's per-frame callback prints the line of frame_log.h for every frame
// from 1 on (frame 0 is drawn before the first exchange, with each node's own
// start time). At the screenshot frame each display thread reads back what it
// drew and writes shot.ppm. The master's application changes navigation and
// passes display data of 1, 512, 513 and 100 000 bytes; every node's
// application stops its callbacks and exits after <last> (the slaves meet
// the master at the callback-registration barrier there), or, with -1, when
// Escape is down in the master's window (which every node reads from the
// master's device table). A slave also stops when the master has ended the
// run. The configuration comes from ZOZO_TEST_DEFAULTS.
#include <GL/gl.h>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>
#include <vector>

#include "frame_log.h"
#include "test_defaults.h"
#include "zozo_ogl.h"

namespace {

int last_frame = -1;
int shot_frame = 30;
unsigned char *app_buffers[5];

void log_frame(void *, void *, void *, void *, void *)
{
    if (!ZOZOMasterDisplay())
        return;
    int frame = ZOZOGetFrameNumber();
    if (frame < 1)
        return;
    std::string line = clustertest::frameLine(frame);
    fputs(line.c_str(), stdout);
    fflush(stdout);
}

float byte_colour(int id)
{
    int size = 0;
    const unsigned char *data =
        static_cast<const unsigned char *>(ZOZOGetDisplayDataByID(id, &size));
    unsigned sum = 0;
    for (int i = 0; data && i < size; i++)
        sum += data[i];
    return static_cast<float>(sum % 256) / 255.0f;
}

void write_shot()
{
    int x = 0, y = 0, w = 0, h = 0;
    ZOZOGetViewport(&x, &y, &w, &h);
    std::vector<unsigned char> pixels(static_cast<size_t>(w) * static_cast<size_t>(h) * 3);
    glReadBuffer(GL_BACK);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadPixels(x, y, w, h, GL_RGB, GL_UNSIGNED_BYTE, pixels.data());
    if (FILE *out = fopen("shot.ppm", "wb")) {
        fprintf(out, "P6\n%d %d\n255\n", w, h);
        fwrite(pixels.data(), 1, pixels.size(), out);
        fclose(out);
    }
}

void draw(void *, void *, void *, void *, void *)
{
    glClearColor(0.1f, 0.1f, 0.1f, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    glPushAttrib(GL_ENABLE_BIT);
    glDisable(GL_LIGHTING);
    glPushMatrix();
    ZOZONavTransform();
    glColor3f(byte_colour(1), byte_colour(3), byte_colour(4));
    glBegin(GL_QUADS);
    glVertex3f(-1.5f, 3.0f, -4.0f), glVertex3f(1.5f, 3.0f, -4.0f), glVertex3f(1.5f, 6.0f, -4.0f),
        glVertex3f(-1.5f, 6.0f, -4.0f);
    glEnd();
    glColor3f(1, 1, 1);
    glBegin(GL_LINES);
    for (int i = -4; i <= 4; i++)
        glVertex3f(static_cast<float>(i), 0, -5), glVertex3f(static_cast<float>(i), 10, -5);
    glEnd();
    glPopMatrix();
    glPopAttrib();
    if (ZOZOGetFrameNumber() == shot_frame)
        write_shot();
}

void pass_pattern(int id, int size, int seed)
{
    for (int i = 0; i < size; i++)
        app_buffers[id][i] = static_cast<unsigned char>(i * 13 + seed);
    ZOZOPassDisplayDataByID(id, size);
}

bool running()
{
    if (__atomic_load_n(&ZOZOSync->Quit, __ATOMIC_ACQUIRE))
        return false; // the master has ended the run
    if (last_frame < 0)
        return !ZOZOgetbutton(ZOZO_ESCKEY);
    return ZOZOGetFrameNumber() < last_frame;
}

void wait_for_frame(int frame)
{
    while (running() && ZOZOGetFrameNumber() < frame)
        usleep(1000);
}

void master_script()
{
    const int at[] = {4, 8, 12, 16};
    for (size_t i = 0; i < 4; i++) {
        wait_for_frame(at[i]);
        pass_pattern(clustertest::kDataIds[i], clustertest::kDataSizes[i], static_cast<int>(i));
    }
    wait_for_frame(6);
    ZOZONavTranslate(0.5f, 0.0f, 0.0f);
    wait_for_frame(10);
    ZOZONavRot(10.0f, 'y');
    int seed = 100;
    while (running() && ZOZOGetFrameNumber() < 24) {
        pass_pattern(1, 1, seed++);
        usleep(2000);
    }
}

} // namespace

int main(int argc, char **argv)
{
    if (argc < 3) {
        fprintf(stderr, "usage: cluster_display_node <last frame | -1> <screenshot frame>\n");
        return 2;
    }
    last_frame = atoi(argv[1]);
    shot_frame = atoi(argv[2]);
    XInitThreads();
    ZOZOConfigure(nullptr, nullptr, zozotest::testDefaultLines());
    // Window titles say which node a window is ("node0 front").
    static char title[32];
    snprintf(title, sizeof title, "node%d", ZOZOConfig->DistribID);
    ZOZOWindowName = title;
    for (size_t i = 0; i < 4; i++)
        app_buffers[clustertest::kDataIds[i]] = static_cast<unsigned char *>(
            ZOZOAllocDisplayDataByID(clustertest::kDataIds[i], clustertest::kDataSizes[i]));
    ZOZOFrameFunction(log_frame, 0);
    ZOZODisplay(draw, 0);
    ZOZOInit();
    printf("READY node=%d\n", ZOZOConfig->DistribID);
    fflush(stdout);
    if (ZOZODistribMaster())
        master_script();
    while (running())
        usleep(1000);
    // After the master ended the run there is no frame left to take the
    // callbacks back; otherwise every node stops them at the same point.
    if (!__atomic_load_n(&ZOZOSync->Quit, __ATOMIC_ACQUIRE))
        ZOZOStopApplication(nullptr, 0);
    printf("END frame=%d\n", ZOZOGetFrameNumber());
    fflush(stdout);
    ZOZOExit();
}
