#pragma once
#include <cstdint>
#include <memory>

#include "haptics/ServoLoopStats.h"

class gstSeparator;
class gstTransform;
class gstShape;
class gstPHANToM;

// The haptic scene: a graph under one root, the servo loop that renders it on
// the first gstPHANToM found under that root, and the hand-over of what the
// servo loop saw (contact events, the contact point) to the application.
//
// Threads: the application and display threads change nodes and call
// updateEvents/updateGraphics; those take the scene-graph lock. The servo
// thread reads only an immutable collision snapshot that every change
// republishes incrementally, so it never waits for them.
class gstScene {
  public:
    gstScene();
    ~gstScene(); // stops the servo loop

    void setRoot(gstSeparator *root);
    gstSeparator *getRoot() const;

    // Starts the 1 kHz servo loop in its own thread and returns.
    void startServoLoop();
    void stopServoLoop();
    bool servoLoopRunning() const;

    // Run the queued contact events / graphics callbacks in the caller's thread.
    void updateEvents();
    void updateGraphics();

    // Deterministic alternative to the thread: runs `tick_count` ticks now,
    // in the calling thread, each one period of device time. Refused while
    // the servo loop runs.
    void runServoTicks(int tick_count);

    voxhaptics::ServoLoopStats getServoLoopStats() const;
    // Generation of the collision snapshot the latest change published (the
    // servo loop's stylus state names the one each tick used): lets a test
    // tell which shapes a tick could see.
    std::uint64_t getCollisionGeneration() const;
    // Also switched on by VOXMOLD_HAPTIC_STATS=1 or the device configuration.
    void setPrintServoStatsAtStop(bool print);

    // Changes between begin and end reach the servo loop as one snapshot.
    void beginEditBatch();
    void endEditBatch();

  private:
    friend class gstTransform;
    friend class gstSeparator;
    friend class gstShape;
    friend class gstPHANToM;
    struct Impl;

    // Called by nodes with the scene-graph lock held.
    void subtreeAttached(gstTransform *node);
    void subtreeDetached(gstTransform *node);
    void subtreeMoved(gstTransform *node);
    void shapeChanged(gstShape *shape);
    void shapeDestroyed(gstShape *shape);
    void forgetNode(gstTransform *node);
    void deviceDestroyed(gstPHANToM *device);
    void rootDestroyed();

    std::unique_ptr<Impl> impl_;
};
