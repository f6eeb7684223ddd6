// BlockSession: the block's files around a session. A "scene.iv" written
// earlier is opened before the scene exists and handed to the replication
// once it does (resume); "scene.stl", the block's outer surface for a
// printer, is written on request and at exit (export).
//
// Threads: the application thread. open() runs before the runtime's
// threads (Inventor's reader is process-wide); exportStl() reads the drawn
// graph under the SceneLock and writes the file without it.
#ifndef VOXMOLD_BLOCKSESSION_H
#define VOXMOLD_BLOCKSESSION_H

#include <memory>

class BlockFile;
class Replication;
class SculptCube;
class Tool;

class BlockSession {
  public:
    BlockSession();
    ~BlockSession();

    // Reads `path` (BlockFile) for a block of edge `edge_mm` and keeps it
    // until start(); `tool` takes the file's radius when it is one the keys
    // could have made. False, with a message naming the file and the reason,
    // when it is not a block voxmold wrote.
    bool open(const char *path, int edge_mm, Tool &tool);
    // Hands what open() read to the replication, once.
    void start(Replication &replication);

    // Writes the outer surface of `block` to "scene.stl" (BlockStl).
    static void exportStl(SculptCube *block);

  private:
    std::unique_ptr<BlockFile> m_opened; // until start()
};

#endif
