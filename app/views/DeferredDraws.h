// DeferredDraws: drawing that a node of the scene leaves for after the
// scene's traversal, so that it runs without the SceneLock.
//
// Inventor is not thread-safe here, so a display thread holds the SceneLock
// for the whole traversal of the scene; a node whose drawing is long but needs
// no Inventor data (a mesh made beforehand) would keep the application thread
// waiting for all of it. Such a node, met during the traversal, records the
// OpenGL state Inventor set up for it (glPushAttrib, and the matrices) and
// hands over what it will draw; once the traversal is over and the lock is
// released, drawAll() returns to that state (glPopAttrib) and draws.
//
// Threads: one object per draw, on the stack of the display thread that
// draws; only that thread touches it. A node finds it through armed(),
// which answers for the calling thread only.
#ifndef VOXMOLD_DEFERREDDRAWS_H
#define VOXMOLD_DEFERREDDRAWS_H

#include <memory>

class DeferredDraws {
  public:
    // What a node leaves behind: a function that draws `what` with the
    // OpenGL state, modelview and projection of the moment it was recorded.
    using DrawFunction = void (*)(const void *what);

    // Arms the calling thread for one traversal of frame `frame` (the
    // runtime's frame number: every draw of one frame shares it).
    explicit DeferredDraws(long frame);
    // Disarms; draws left undrawn are dropped (their OpenGL state with them).
    ~DeferredDraws();
    DeferredDraws(const DeferredDraws &) = delete;
    DeferredDraws &operator=(const DeferredDraws &) = delete;

    // The calling thread's armed object, or null when no one will draw
    // after the traversal (the node then draws at once).
    static DeferredDraws *armed();
    long frame() const { return m_frame; }

    // Records the current OpenGL state and matrices and keeps `what` alive
    // until it is drawn. False when the list is full: draw at once.
    bool defer(DrawFunction draw, std::shared_ptr<const void> what);

    // Draws what was deferred, last first, each in the state it recorded,
    // and leaves OpenGL's attribute stack as it was before the traversal.
    // Call it after the traversal, with the SceneLock released.
    void drawAll();

  private:
    struct Entry {
        DrawFunction draw = nullptr;
        std::shared_ptr<const void> what;
        float modelview[16];
        float projection[16];
        int attrib_depth = 0; // OpenGL's attribute stack depth after the push
    };
    static constexpr int kMaxEntries = 4;

    void dropAll();

    long m_frame;
    DeferredDraws *m_previous;
    Entry m_entries[kMaxEntries];
    int m_count = 0;
};

#endif
