#pragma once
#include "haptics/gstTransform.h"

// Follows the stylus' surface contact point (the proxy). Bound to a device
// with gstPHANToM::setSCPNode; updateGraphics moves it and then runs its
// graphics callback whenever the contact point has moved.
class gstPHANToM_SCP : public gstTransform {
  public:
    gstPHANToM_SCP() = default;
};
