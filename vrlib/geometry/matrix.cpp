// The 4x4 matrix toolkit: 16 floats in OpenGL element order, so a matrix
// goes to glLoadMatrixf/glMultMatrixf unchanged.
#include <cmath>
#include <cstring>
#include <initializer_list>

#include "zozo_projection.h"

namespace {

// Degrees to radians in single precision, as every rotation of the library
// has always used.
constexpr float kRadiansPerDegree = 0.01745329f;

// Computes out = first·second in stored index order, reading both inputs while writing out, so out
// must not be either input; every caller passes a separate local. With first the identity, out
// equals second.
void multiply(const float *first, const float *second, float *out)
{
    // out[4i+j] = sum_k first[4i+k] * second[4k+j]
    for (int i = 0; i < 4; i++)
        for (int j = 0; j < 4; j++) {
            float sum = 0.0f;
            for (int k = 0; k < 4; k++)
                sum += first[4 * i + k] * second[4 * k + j];
            out[4 * i + j] = sum;
        }
}

// Fills r with a rotation of degrees about one axis; r is zeroed first so unset elements are 0.
// For 'x' at 90 degrees, c≈0 and s≈1, giving r[6]=1 and r[9]=-1. It returns false for any other
// axis, leaving r zeroed, and callers then leave m unchanged.
bool rotation(float degrees, char axis, float r[16])
{
    float a = degrees * kRadiansPerDegree;
    float c = std::cos(a), s = std::sin(a);
    std::memset(r, 0, 16 * sizeof(float));
    switch (axis) {
    case 'x':
    case 'X': r[0] = 1, r[5] = c, r[6] = s, r[9] = -s, r[10] = c, r[15] = 1; return true;
    case 'y':
    case 'Y': r[0] = c, r[2] = -s, r[5] = 1, r[8] = s, r[10] = c, r[15] = 1; return true;
    case 'z':
    case 'Z': r[0] = c, r[1] = s, r[4] = -s, r[5] = c, r[10] = 1, r[15] = 1; return true;
    default: return false;
    }
}

} // namespace

extern "C" {

int ZOZOIdentityMatrix(float m[16])
{
    std::memset(m, 0, 16 * sizeof(float));
    m[0] = m[5] = m[10] = m[15] = 1.0f;
    return 0;
}

// Sets a ← b·a, going through a temporary so all of a is read before any of it is overwritten.
void ZOZOPreMultiplyMatrix(float a[16], float b[16])
{
    float out[16];
    multiply(b, a, out);
    std::memcpy(a, out, sizeof out);
}

// Sets a ← a·b, with the same temporary as the pre-multiply.
void ZOZOPostMultiplyMatrix(float a[16], float b[16])
{
    float out[16];
    multiply(a, b, out);
    std::memcpy(a, out, sizeof out);
}

// The offset goes in elements 12–14, where glMultMatrixf takes the translation.
void ZOZOPreTranslateMatrix(float m[16], float x, float y, float z)
{
    float t[16];
    ZOZOIdentityMatrix(t);
    t[12] = x, t[13] = y, t[14] = z;
    ZOZOPreMultiplyMatrix(m, t);
}

void ZOZOPreRotMatrix(float m[16], float degrees, char axis)
{
    float r[16];
    if (rotation(degrees, axis, r))
        ZOZOPreMultiplyMatrix(m, r);
}

void ZOZOPostRotMatrix(float m[16], float degrees, char axis)
{
    float r[16];
    if (rotation(degrees, axis, r))
        ZOZOPostMultiplyMatrix(m, r);
}

// The 3x3 part becomes the inverse of the matrix with X, Y and Z in elements 0–2, 4–6 and 8–10.
// Its columns are Y×Z, Z×X and X×Y, each divided by the triple product X·(Y×Z). Unit axes give det
// = 1 and the identity.
void ZOZOGetScreenTransform(float X[3], float Y[3], float Z[3], float m[16])
{
    m[0] = Y[1] * Z[2] - Y[2] * Z[1];
    m[1] = X[2] * Z[1] - X[1] * Z[2];
    m[2] = X[1] * Y[2] - X[2] * Y[1];
    m[4] = Y[2] * Z[0] - Y[0] * Z[2];
    m[5] = X[0] * Z[2] - X[2] * Z[0];
    m[6] = X[2] * Y[0] - X[0] * Y[2];
    m[8] = Y[0] * Z[1] - Y[1] * Z[0];
    m[9] = X[1] * Z[0] - X[0] * Z[1];
    m[10] = X[0] * Y[1] - X[1] * Y[0];
    float det = X[0] * m[0] + X[1] * m[4] + X[2] * m[8];
    // A degenerate screen keeps the adjugate rather than dividing by ~0.
    if (std::fabs(det) > 1e-6f)
        for (int i : {0, 1, 2, 4, 5, 6, 8, 9, 10})
            m[i] /= det;
    // Clears the translation and the bottom row, so only the 3x3 part and m[15] are set.
    m[3] = m[7] = m[11] = m[12] = m[13] = m[14] = 0.0f;
    m[15] = 1.0f;
}

} // extern "C"
