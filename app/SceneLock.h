// SceneLock: the one lock through which every thread reaches the Inventor
// scene graphs and the Inventor database.
//
// Coin as shipped here is built without thread support (SoDB::writelock does
// nothing), so no two threads may touch Inventor at the same time — not even
// two display threads rendering: a render traversal writes caches, the lazy
// GL state and notification flags. Who takes it:
//   - the application thread, around every change of the drawn graph
//     (building the scene, carving, loading models, writing "scene.iv");
//   - each display thread, around its frame work (haptic events and graphic
//     updates, the master's sensor queues) and around Inventor's traversal in
//     each draw of a wall and eye; drawing that needs no Inventor data (the
//     block's mesh) follows the traversal without it (DeferredDraws).
// It is never held across a runtime barrier or a callback hand-over: a display
// thread that waited at the display barrier while holding it would stop every
// other display thread from reaching the barrier. The frame update therefore
// releases it before ZOZODisplayBarrier (see OIVAppShell::frameUpdate).
// It is recursive so that a derived class's frame work may call the shell's
// under the same hold.
#ifndef VOXMOLD_SCENELOCK_H
#define VOXMOLD_SCENELOCK_H

#include <mutex>

class SceneLock {
  public:
    SceneLock() : m_hold(mutex()) { ++depth(); }
    ~SceneLock() { --depth(); }
    SceneLock(const SceneLock &) = delete;
    SceneLock &operator=(const SceneLock &) = delete;

    static std::recursive_mutex &mutex();
    // Whether the calling thread holds the lock (through SceneLock objects),
    // for checks of the rule above.
    static bool heldByThisThread() { return depth() > 0; }

  private:
    static int &depth()
    {
        thread_local int held = 0;
        return held;
    }
    std::lock_guard<std::recursive_mutex> m_hold;
};

#endif
