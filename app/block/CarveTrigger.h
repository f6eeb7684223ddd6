// CarveTrigger: where the stylus carves, pass by pass of the interaction
// loop. Every decision is made from one servo sample — the tip, the button
// and the count of presses of the same tick — so a carve never lands where
// the button was up: a loop kept off its core for a while may otherwise see
// the tip of a tick after a release with the button of a tick before it.
//
// A held button carves where the tip is, on the passes the caller says may
// carve. A press the loop never saw held (pressed and released between two
// passes, or released before a carving pass came) carves once where it
// began: the servo loop remembers where each press began.
//
// Threads: the application thread only.
#ifndef VOXMOLD_CARVETRIGGER_H
#define VOXMOLD_CARVETRIGGER_H

#include <Inventor/SbVec3f.h>

#include <functional>

class gstPHANToM;

class CarveTrigger {
  public:
    // Carves at a place (haptic millimetres, whole); true when the place is
    // inside the block (a carve was made or at least meant).
    using Carve = std::function<bool(const SbVec3f &at)>;

    explicit CarveTrigger(gstPHANToM *device) : m_device(device) {}

    // One pass: takes a sample and carves through `carve` where it must.
    // `carving_pass`: a held button may carve in this pass. Returns the
    // sample's button.
    int pass(bool carving_pass, const Carve &carve);

    // The cell that holds a haptic position: each coordinate taken down to
    // whole millimetres.
    static SbVec3f wholeMillimetres(double x, double y, double z);

  private:
    // Takes the presses counted up to `count`.
    void takePresses(unsigned long long count, const Carve &carve);

    gstPHANToM *m_device;
    unsigned long long m_pressesTaken = 0; // of the servo loop's count
    bool m_pressOwed = false;              // the latest press has not carved yet
    SbVec3f m_pressAt;                     // where it began, whole millimetres
};

#endif
