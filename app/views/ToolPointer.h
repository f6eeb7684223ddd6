// ToolPointer: the tool as it is drawn at the stylus. The pointer sphere
// shows the sphere tool; while the cube is the tool, a cube of edge the
// tool's diameter stands in the sphere's place under the same transform.
// Both nodes are held here, so neither goes while the other shows.
//
// Threads: display threads and the application thread, always under the
// SceneLock.
#ifndef VOXMOLD_TOOLPOINTER_H
#define VOXMOLD_TOOLPOINTER_H

#include "Tool.h"

class SbMatrix;
class SoCube;
class SoSeparator;
class SoSphere;
class SoTransform;

class ToolPointer {
  public:
    // `sphere` under `separator`, after `transform`, which places both.
    ToolPointer(SoSeparator *separator, SoTransform *transform, SoSphere *sphere);
    ~ToolPointer();
    ToolPointer(const ToolPointer &) = delete;
    ToolPointer &operator=(const ToolPointer &) = delete;

    // Where the device's contact point is.
    void place(const SbMatrix &pointer);
    // The tool of this shape and size; at `at_mm` unless that is null.
    void show(ToolShape shape, float radius_mm, const float *at_mm);

  private:
    SoSeparator *m_separator;
    SoTransform *m_transform;
    SoSphere *m_sphere;
    SoCube *m_cube;
};

#endif
