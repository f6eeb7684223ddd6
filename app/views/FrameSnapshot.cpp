/*
 * Polls the request file after each frame until it names one, then reads the viewport's pixels
 * after that frame and writes them as a binary PPM in the working directory.
 */
#include "FrameSnapshot.h"

#include <GL/gl.h>

#include <cstdio>
#include <iostream>
#include <vector>

void FrameSnapshot::frameDrawn(int frame)
{
    if (m_request.empty())
        return;
    if (m_frame < 0) {
        // The frame to picture, once the file names one.
        std::FILE *request = std::fopen(m_request.c_str(), "r");
        if (!request)
            return;
        int wanted = -1;
        // A file that exists but does not begin with a non-negative number turns the switch off
        // for good.
        if (std::fscanf(request, "%d", &wanted) != 1 || wanted < 0)
            wanted = -1;
        std::fclose(request);
        if (wanted < 0) {
            std::cerr << "ERROR: (VoxmoldApp::frameDraw) " << m_request
                      << " names no frame; no picture taken" << std::endl;
            m_request.clear();
            return;
        }
        // After picturing frame 40, a file still naming 40 is read each frame and ignored until it
        // names 41 or later.
        if (wanted <= m_taken)
            return; // pictured already: wait for the file to name a later frame
        m_frame = wanted;
    }
    if (frame != m_frame)
        return;
    // The target is cleared before the size check, so an oversized viewport skips that picture
    // without retrying.
    m_taken = frame;
    m_frame = -1;
    GLint vp[4] = {0, 0, 0, 0};
    glGetIntegerv(GL_VIEWPORT, vp);
    if (vp[2] <= 0 || vp[3] <= 0 || vp[2] > 8192 || vp[3] > 8192)
        return;
    std::vector<unsigned char> pixels(std::size_t(vp[2]) * std::size_t(vp[3]) * 3);
    // Alignment 1 packs rows at width × 3 bytes, matching the buffer's size.
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadPixels(vp[0], vp[1], vp[2], vp[3], GL_RGB, GL_UNSIGNED_BYTE, pixels.data());
    char name[64];
    std::snprintf(name, sizeof name, "snapshot-%d.ppm", frame);
    std::FILE *f = std::fopen(name, "wb");
    if (!f)
        return;
    std::fprintf(f, "P6\n%d %d\n255\n", vp[2], vp[3]);
    // Bottom row first in GL; top first in the file.
    for (int row = vp[3] - 1; row >= 0; --row)
        std::fwrite(pixels.data() + std::size_t(row) * std::size_t(vp[2]) * 3, 1,
                    std::size_t(vp[2]) * 3, f);
    std::fclose(f);
}
