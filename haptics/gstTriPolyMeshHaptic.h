#pragma once
#include "haptics/gstShape.h"
#include "haptics/gstTriPolyMesh.h"

// Makes a triangle mesh touchable. The mesh is not owned.
//
// Sides: the FRONT of a triangle (a, b, c) is the side from which its corners
// run clockwise, i.e. along (c - a) x (b - a). A counter-clockwise Inventor
// shape handed over with its corners reversed is thus touchable from outside.
class gstTriPolyMeshHaptic : public gstShape {
  public:
    enum TouchableFrom_ { FRONT = 0, BACK = 1, FRONT_AND_BACK = 2 };

    explicit gstTriPolyMeshHaptic(gstTriPolyMesh *mesh);

    void setTouchableFrom(TouchableFrom_ side);
    void setTouchableFrom(int side) { setTouchableFrom(TouchableFrom_(side)); }
    TouchableFrom_ getTouchableFrom() const;
    gstTriPolyMesh *getTriPolyMesh() const { return mesh_; }

  protected:
    void appendPrimitives(const voxhaptics::Affine3 &world_from_local,
                          std::vector<voxhaptics::CollisionPrimitive> &out) const override;

  private:
    gstTriPolyMesh *const mesh_;
    TouchableFrom_ touchable_from_ = FRONT; // scene-graph lock
};
