// SimulatedHand: the hand that a desk user does not have. A real hand on a
// force-feedback arm pushes the stylus with a moderate force, so against the
// block's stiffness the tip stays within about a millimetre of the surface
// contact point, however far the user means to push; when the tool removes
// the material under the tip, the hand follows into the hole. The simulated
// wand has no such limit: a mouse pushed 25 pixels past the surface puts the
// tip 15 mm deep, and the carve then happens far below the surface, hidden
// under intact material.
//
// The hand stands between the wand and the virtual stylus. Each step it is
// given where the wand holds the stylus and what the servo loop last
// published (the tip it saw and the contact point it computed), and it says
// where to put the tip:
// - in free space the tip goes where the wand is;
// - once the tip is in material (the contact point lags behind it), the
//   tip's depth past the surface it pushes on is held at depth_mm, while its
//   motion along the surface is the wand's;
// - while the stylus button is held the held surface sinks at sink_mm_per_s
//   into material that the tool removes, so holding still digs a pit that
//   grows deeper with time and a stroke leaves a groove;
// - once the wand is back within depth_mm of the surface (the user stops
//   pushing) the tip is the wand again.
// The tip moves at most kStep_mm per answer of the servo loop, so the loop
// always meets a surface before the tip is deeper than that.
//
// Device frame and haptic world frame are taken to be the same (the device
// sits at the haptic scene's root, as in voxmold). One thread calls it.
#ifndef VOXMOLD_SIMULATEDHAND_H
#define VOXMOLD_SIMULATEDHAND_H

#include "haptics/gstPoint.h"

class SimulatedHand {
  public:
    struct Settings {
        double depth_mm = 0.8;      // how far past the contact point the hand pushes the tip
        double sink_mm_per_s = 1.0; // how fast it follows removed material, button held
    };

    // Longest move of the tip per answer of the servo loop (0.5 m/s at 1 kHz).
    static constexpr double kStep_mm = 0.5;
    // A published tip this close to the last one given is the loop's answer.
    static constexpr double kSameTip_mm = 1e-6;
    // The contact point this far from the tip: the tip is in material.
    static constexpr double kContact_mm = 1e-3;
    // Contact normals closer than this (cosine) are the surface pushed on;
    // others are walls met on the way (the side of a groove).
    static constexpr double kSameSurfaceCos = 0.9;
    // With no answer for this long (a stopped or starved loop) the hand
    // moves on with what was last published rather than freeze.
    static constexpr double kServoWait_s = 0.05;

    explicit SimulatedHand(const Settings &settings);

    // One step: `wand_mm` is where the wand holds the stylus, `tip_mm` and
    // `contact_mm` what the servo loop last published, `button` the stylus
    // button, `dt_s` the time since the previous step. Returns the tip to
    // give the device.
    gstPoint step(const gstPoint &wand_mm, const gstPoint &tip_mm, const gstPoint &contact_mm,
                  bool button, double dt_s);

    // True while the hand pushes on a surface (the tip is not the wand).
    bool pressing() const { return m_pressing; }
    const Settings &settings() const { return m_settings; }

  private:
    gstPoint limitDepth(const gstPoint &target, const gstPoint &surface, const gstPoint &normal,
                        double depth_mm) const;

    Settings m_settings;
    bool m_started;
    gstPoint m_tip;     // the tip last given to the device
    double m_waited_s;  // time since it was given, while unanswered
    bool m_pressing;    // pushing on the surface below
    gstPoint m_normal;  // into the material pushed on (unit)
    gstPoint m_held_mm; // a point of the surface the hand holds the tip against
};

#endif
