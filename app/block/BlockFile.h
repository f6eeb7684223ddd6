// BlockFile: opens a "scene.iv" that voxmold wrote, to go on carving it.
// The file must be an Inventor file whose scene is voxmold's own (the root
// "OIVSceneRoot" holding "newCube_separator", whose first child is the
// block) and whose block is one the carving makes (BlockTree); a file cut
// short does not parse. Anything else is refused with the reason, and
// nothing of it is used.
//
// Threads: the application thread, before the runtime's threads run
// (Inventor's reader and its error handler are process-wide).
#ifndef VOXMOLD_BLOCKFILE_H
#define VOXMOLD_BLOCKFILE_H

#include "BlockTree.h"

#include <string>

class BlockFile {
  public:
    // Reads `path`; false, with the reason in `why`, when it is not a block
    // voxmold wrote. Inventor's own messages about the file are kept for
    // the reason instead of going to standard error.
    bool read(const std::string &path, std::string *why);

    const BlockTree &tree() const { return m_tree; }
    // The tool's radius when the file was written (the pointer sphere's),
    // millimetres; 0 when the file holds no pointer.
    float toolRadius() const { return m_toolRadius_mm; }

  private:
    BlockTree m_tree;
    float m_toolRadius_mm = 0.0f;
};

#endif
