#pragma once
#include "haptics/gstTransformMatrix.h"
#include "haptics/internal/Vec3.h"

namespace voxhaptics {

// Affine map in column-vector form (out = linear * in + offset), used on the
// servo side. Converted once from the row-vector gstTransformMatrix so the
// collision code never has to think about the Inventor element order.
struct Affine3 {
    double linear[3][3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
    Vec3 offset;

    Vec3 apply(const Vec3 &p) const { return applyLinear(p) + offset; }
    Vec3 applyLinear(const Vec3 &v) const
    {
        return {linear[0][0] * v.x + linear[0][1] * v.y + linear[0][2] * v.z,
                linear[1][0] * v.x + linear[1][1] * v.y + linear[1][2] * v.z,
                linear[2][0] * v.x + linear[2][1] * v.y + linear[2][2] * v.z};
    }
    // Normals map with the transpose of the inverse; callers pass the inverse.
    Vec3 applyTransposedLinear(const Vec3 &v) const
    {
        return {linear[0][0] * v.x + linear[1][0] * v.y + linear[2][0] * v.z,
                linear[0][1] * v.x + linear[1][1] * v.y + linear[2][1] * v.z,
                linear[0][2] * v.x + linear[1][2] * v.y + linear[2][2] * v.z};
    }

    static Affine3 fromRowVectorMatrix(const gstTransformMatrix &m)
    {
        Affine3 a;
        for (int r = 0; r < 3; ++r)
            for (int c = 0; c < 3; ++c)
                a.linear[r][c] = m.get(c, r);
        a.offset = {m.get(3, 0), m.get(3, 1), m.get(3, 2)};
        return a;
    }

    // Inverse of the affine part; a singular (zero-scale) map yields a map that
    // sends everything to the far distance so nothing is touched through it.
    bool inverse(Affine3 &out) const
    {
        const auto &m = linear;
        double c00 = m[1][1] * m[2][2] - m[1][2] * m[2][1];
        double c01 = m[1][2] * m[2][0] - m[1][0] * m[2][2];
        double c02 = m[1][0] * m[2][1] - m[1][1] * m[2][0];
        double det = m[0][0] * c00 + m[0][1] * c01 + m[0][2] * c02;
        if (std::fabs(det) < 1e-18)
            return false;
        double inv = 1.0 / det;
        out.linear[0][0] = c00 * inv;
        out.linear[0][1] = (m[0][2] * m[2][1] - m[0][1] * m[2][2]) * inv;
        out.linear[0][2] = (m[0][1] * m[1][2] - m[0][2] * m[1][1]) * inv;
        out.linear[1][0] = c01 * inv;
        out.linear[1][1] = (m[0][0] * m[2][2] - m[0][2] * m[2][0]) * inv;
        out.linear[1][2] = (m[0][2] * m[1][0] - m[0][0] * m[1][2]) * inv;
        out.linear[2][0] = c02 * inv;
        out.linear[2][1] = (m[0][1] * m[2][0] - m[0][0] * m[2][1]) * inv;
        out.linear[2][2] = (m[0][0] * m[1][1] - m[0][1] * m[1][0]) * inv;
        out.offset = -out.applyLinear(offset);
        return true;
    }
};

} // namespace voxhaptics
