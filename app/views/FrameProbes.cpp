/*
 * Reads both switches once, at construction: a non-empty VOXMOLD_FRAME_LOG opens (and truncates)
 * that file, a non-empty VOXMOLD_SNAPSHOT_AT makes a FrameSnapshot. When a switch is off, its
 * later calls do nothing.
 */
#include "FrameProbes.h"

#include "FrameSnapshot.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <iostream>

FrameProbes::FrameProbes() : m_log(nullptr)
{
    const char *log = std::getenv("VOXMOLD_FRAME_LOG");
    if (log && *log) {
        m_log = std::fopen(log, "w");
        // Named for the operation that reads the switch at start.
        if (!m_log)
            std::cerr << "ERROR: (VoxmoldApp::buildScene) VOXMOLD_FRAME_LOG: cannot write \"" << log
                      << "\": " << std::strerror(errno) << std::endl;
    }
    const char *snapshot = std::getenv("VOXMOLD_SNAPSHOT_AT");
    if (snapshot && *snapshot)
        m_snapshot.reset(new FrameSnapshot(snapshot));
}

FrameProbes::~FrameProbes()
{
    if (m_log)
        std::fclose(m_log);
}

void FrameProbes::logFrame(int frame, int cubes_shown)
{
    if (!m_log)
        return;
    std::fprintf(m_log, "frame %d cubes %d\n", frame, cubes_shown);
    // Flushed per line so the log holds every frame so far even if the process ends without the
    // destructor.
    std::fflush(m_log);
}

void FrameProbes::frameDrawn(int frame)
{
    if (m_snapshot)
        m_snapshot->frameDrawn(frame);
}
