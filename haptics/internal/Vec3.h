/*
 * Provides a three-component double vector with component-wise arithmetic, indexed access, and
 * free dot, cross, length and normalize helpers.
 */
#pragma once
#include <cmath>

namespace voxhaptics {

// Small value type for the servo side; millimetres unless a name says otherwise.
struct Vec3 {
    double x = 0.0, y = 0.0, z = 0.0;

    Vec3 operator+(const Vec3 &o) const { return {x + o.x, y + o.y, z + o.z}; }
    Vec3 operator-(const Vec3 &o) const { return {x - o.x, y - o.y, z - o.z}; }
    Vec3 operator-() const { return {-x, -y, -z}; }
    Vec3 operator*(double s) const { return {x * s, y * s, z * s}; }
    Vec3 &operator+=(const Vec3 &o)
    {
        x += o.x;
        y += o.y;
        z += o.z;
        return *this;
    }
    // Index 0 gives x and 1 gives y. Any other value, including negative or out-of-range ones,
    // gives z.
    double operator[](int i) const { return i == 0 ? x : (i == 1 ? y : z); }
    double &operator[](int i) { return i == 0 ? x : (i == 1 ? y : z); }
};

inline double dot(const Vec3 &a, const Vec3 &b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
inline Vec3 cross(const Vec3 &a, const Vec3 &b)
{
    return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}
inline double length(const Vec3 &a) { return std::sqrt(dot(a, a)); }
inline Vec3 normalized(const Vec3 &a)
{
    double n = length(a);
    // A zero-length input returns the zero vector instead of dividing by zero.
    return n > 0.0 ? a * (1.0 / n) : Vec3{};
}

} // namespace voxhaptics
