// WandStylusFeeder: on a desktop without a force-feedback arm, the simulated
// wand stands in for the stylus. It maps the wand's room position (runtime
// units, metres) into the virtual haptic device's millimetres and passes the
// wand's first button on as the stylus button.
//
// The mapping is relative to where the wand was first seen: that spot puts
// the stylus a little in front of the block, and the wand's travel is scaled
// down so that the simulator's coarse mouse steps become sub-millimetre
// stylus steps on a 32 mm block.
//
// Between the wand and the device stands a simulated hand (SimulatedHand):
// nothing pushes back on the mouse, so the hand keeps the tip within a small
// depth past the surface, as a real hand's moderate force would, and follows
// material that the tool removes at a bounded speed.
#ifndef VOXMOLD_WANDSTYLUSFEEDER_H
#define VOXMOLD_WANDSTYLUSFEEDER_H

#include "SimulatedHand.h"

#include "haptics/gstPoint.h"

#include <chrono>
#include <string>

class gstPHANToM;

class WandStylusFeeder {
  public:
    // Stylus millimetres per room metre of wand travel.
    static constexpr float kStylusMmPerWandM = 100.0f;
    // Where the stylus starts: 8 mm in front of the block's front face.
    static constexpr double kStartX_mm = 0.0, kStartY_mm = 0.0, kStartZ_mm = 24.0;

    // `device` is the virtual device fed (its published tip and contact
    // point steer the hand, its configuration sets the hand's depth and
    // speed); without one the tip is the wand.
    WandStylusFeeder(const std::string &device_name, gstPHANToM *device);

    // Application thread, once per interaction pass. Does nothing until the
    // runtime publishes a wand.
    void feed();

    // The device position for a wand at `wand_m` when it started at
    // `anchor_m`.
    static gstPoint stylusFromWand(const float wand_m[3], const float anchor_m[3]);

    // The hand's settings from the device's configuration ("desk_hand_..."
    // keys); the built-in ones without a device.
    static SimulatedHand::Settings handSettings(gstPHANToM *device);

  private:
    std::string m_deviceName;
    gstPHANToM *m_device;
    SimulatedHand m_hand;
    std::chrono::steady_clock::time_point m_lastFeed;
    bool m_anchored;
    float m_anchor_m[3]; // wand position at the first feed
};

#endif
