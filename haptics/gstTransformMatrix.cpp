/*
 * Plain element-wise arithmetic over the 4x4 array: identity by default, translation written into
 * row 3, the full product, point mapping and exact equality. Nothing here normalizes or checks the
 * matrix.
 */
#include "haptics/gstTransformMatrix.h"

gstTransformMatrix::gstTransformMatrix()
    : gstTransformMatrix(1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1)
{
}

gstTransformMatrix::gstTransformMatrix(double a00, double a01, double a02, double a03, double a10,
                                       double a11, double a12, double a13, double a20, double a21,
                                       double a22, double a23, double a30, double a31, double a32,
                                       double a33)
    : m_elements{
          {a00, a01, a02, a03}, {a10, a11, a12, a13}, {a20, a21, a22, a23}, {a30, a31, a32, a33}}
{
}

gstTransformMatrix gstTransformMatrix::translation(const gstPoint &offset_mm)
{
    gstTransformMatrix m;
    m.m_elements[3][0] = offset_mm.x;
    m.m_elements[3][1] = offset_mm.y;
    m.m_elements[3][2] = offset_mm.z;
    return m;
}

gstTransformMatrix gstTransformMatrix::operator*(const gstTransformMatrix &then) const
{
    // r starts as identity, but every element is overwritten below.
    gstTransformMatrix r;
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j) {
            double s = 0.0;
            for (int k = 0; k < 4; ++k)
                s += m_elements[i][k] * then.m_elements[k][j];
            r.m_elements[i][j] = s;
        }
    return r;
}

gstPoint gstTransformMatrix::fromLocal(const gstPoint &p) const
{
    const auto &m = m_elements;
    // Column 3 is never read, so the matrix is treated as affine and there is no division by w.
    return {p.x * m[0][0] + p.y * m[1][0] + p.z * m[2][0] + m[3][0],
            p.x * m[0][1] + p.y * m[1][1] + p.z * m[2][1] + m[3][1],
            p.x * m[0][2] + p.y * m[1][2] + p.z * m[2][2] + m[3][2]};
}

bool gstTransformMatrix::operator==(const gstTransformMatrix &o) const
{
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j)
            if (m_elements[i][j] != o.m_elements[i][j])
                return false;
    return true;
}
