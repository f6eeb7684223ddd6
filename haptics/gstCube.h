#pragma once
#include "haptics/gstShape.h"

// A solid box centred on its node's origin: width along x, height along y,
// length along z, in millimetres. A new cube has no size and cannot be felt
// until all three are positive.
class gstCube : public gstShape {
  public:
    gstCube();

    virtual void setWidth(double width_mm);
    virtual void setHeight(double height_mm);
    virtual void setLength(double length_mm);
    double getWidth() const;
    double getHeight() const;
    double getLength() const;

  protected:
    void appendPrimitives(const voxhaptics::Affine3 &world_from_local,
                          std::vector<voxhaptics::CollisionPrimitive> &out) const override;

  private:
    void setExtent(int axis, double size_mm);
    double size_mm_[3] = {0.0, 0.0, 0.0}; // scene-graph lock
};
