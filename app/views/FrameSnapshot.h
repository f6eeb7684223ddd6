// FrameSnapshot: a test switch (VOXMOLD_SNAPSHOT_AT) that pictures a drawn
// frame as "snapshot-<frame>.ppm": the frame the request file names once it
// exists, again whenever it names a later one.
//
// Threads: the master display thread, right after it drew the frame.
#ifndef VOXMOLD_FRAMESNAPSHOT_H
#define VOXMOLD_FRAMESNAPSHOT_H

#include <string>

class FrameSnapshot {
  public:
    explicit FrameSnapshot(const std::string &request_file) : m_request(request_file) {}
    // After frame `frame` was drawn, with its context current.
    void frameDrawn(int frame);

  private:
    std::string m_request; // emptied when it names no frame
    int m_frame = -1;      // the frame to picture, once named
    int m_taken = -1;      // the frame last pictured
};

#endif
