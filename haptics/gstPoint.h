#pragma once
// A point or direction of the haptic scene, in millimetres. w is carried for
// callers that treat it as homogeneous; every operation here ignores it.

class gstPoint {
  public:
    gstPoint() = default;
    gstPoint(double x_mm, double y_mm, double z_mm, double w_in = 1.0)
        : x(x_mm), y(y_mm), z(z_mm), w(w_in)
    {
    }

    gstPoint operator+(const gstPoint &o) const { return {x + o.x, y + o.y, z + o.z}; }
    gstPoint operator-(const gstPoint &o) const { return {x - o.x, y - o.y, z - o.z}; }
    gstPoint operator*(double s) const { return {x * s, y * s, z * s}; }

    double x = 0.0;
    double y = 0.0;
    double z = 0.0;
    double w = 1.0;
};

// Directions share the representation; the SDK never distinguished them.
typedef gstPoint gstVector;
