// SceneWriter: writes the drawn scene as an Inventor file through a
// temporary file synced to disk before it takes the file's name, so a failed
// or interrupted write leaves an earlier good file in place.
//
// Threads: the caller keeps the scene still while it is written (the
// SceneLock).
#ifndef VOXMOLD_SCENEWRITER_H
#define VOXMOLD_SCENEWRITER_H

class SoNode;

class SceneWriter {
  public:
    // Writes `root` to `path` in the working directory; false, with a
    // message on standard error, when it could not.
    static bool write(SoNode *root, const char *path);
};

#endif
