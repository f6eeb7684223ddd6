// FrameProbes: the test switches that watch the drawn frames. With
// VOXMOLD_FRAME_LOG naming a file, a line per frame (the frame number and
// the cubes the block shows); with VOXMOLD_SNAPSHOT_AT naming a request
// file, a picture of the frame it names (FrameSnapshot). Neither is on by
// default.
//
// Threads: made and destroyed by the application thread while no display
// thread runs the application's callbacks; used by the master display thread
// only, the log under the SceneLock.
#ifndef VOXMOLD_FRAMEPROBES_H
#define VOXMOLD_FRAMEPROBES_H

#include <cstdio>
#include <memory>

class FrameSnapshot;

class FrameProbes {
  public:
    // Reads both switches; a log file that cannot be written is reported.
    FrameProbes();
    ~FrameProbes();
    FrameProbes(const FrameProbes &) = delete;
    FrameProbes &operator=(const FrameProbes &) = delete;

    // Whether a line per frame is asked for (then logFrame each frame).
    bool logging() const { return m_log != nullptr; }
    void logFrame(int frame, int cubes_shown);
    // After frame `frame` was drawn, with its context current.
    void frameDrawn(int frame);

  private:
    std::FILE *m_log;
    std::unique_ptr<FrameSnapshot> m_snapshot;
};

#endif
