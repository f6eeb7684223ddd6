// SceneBuilder: makes the application's two scenes, the haptic one that the
// servo loop renders forces from and the drawn Inventor one, and puts the
// block into both. It fills the application's own fields, in the order the
// rest of the program relies on (the device before the scene, the contact
// point node before the block); the application keeps every node it made.
//
// Threads: the application thread, before the runtime's threads run.
#ifndef VOXMOLD_SCENEBUILDER_H
#define VOXMOLD_SCENEBUILDER_H

class SoSeparator;
class VoxmoldApp;

class SceneBuilder {
  public:
    explicit SceneBuilder(VoxmoldApp &app) : m_app(app) {}

    // The device named `device_name`, the haptic scene with the device and
    // its contact point node under its root, the device's manipulator and
    // workspace, and the block's edge.
    void hapticScene(const char *device_name);
    // Under `root`: the light, the millimetre graph with the haptic origin's
    // offset, the pointer that follows the contact point and the block,
    // drawn from its mesh; the block's haptic face under the haptic root.
    // The caller holds the SceneLock.
    void drawnScene(SoSeparator *root);

  private:
    // The device's workspace on standard error, four lines.
    void reportWorkspace() const;

    VoxmoldApp &m_app;
};

#endif
