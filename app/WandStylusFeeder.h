// WandStylusFeeder: on a desktop without a force-feedback arm, the simulated
// wand stands in for the stylus. It maps the wand's room position (runtime
// units, metres) into the virtual haptic device's millimetres and passes the
// wand's first button on as the stylus button.
//
// The mapping is relative to where the wand was first seen: that spot puts
// the stylus a little in front of the block, and the wand's travel is scaled
// down so that the simulator's coarse mouse steps become sub-millimetre
// stylus steps on a 32 mm block.
#ifndef VOXMOLD_WANDSTYLUSFEEDER_H
#define VOXMOLD_WANDSTYLUSFEEDER_H

#include "haptics/gstPoint.h"

#include <string>

class WandStylusFeeder {
  public:
    // Stylus millimetres per room metre of wand travel.
    static constexpr float kStylusMmPerWandM = 100.0f;
    // Where the stylus starts: 8 mm in front of the block's front face.
    static constexpr double kStartX_mm = 0.0, kStartY_mm = 0.0, kStartZ_mm = 24.0;

    explicit WandStylusFeeder(const std::string &device_name);

    // Application thread, once per interaction pass. Does nothing until the
    // runtime publishes a wand.
    void feed();

    // The device position for a wand at `wand_m` when it started at
    // `anchor_m`.
    static gstPoint stylusFromWand(const float wand_m[3], const float anchor_m[3]);

  private:
    std::string m_deviceName;
    bool m_anchored;
    float m_anchor_m[3]; // wand position at the first feed
};

#endif
