// From a back end's raw reading to a room-frame sensor: unit scale, the room
// transform, and the per-sensor offset applied along the sensor's own axes.
#include <cmath>

#include "tracking/tracker_data.h"

namespace {

constexpr float kRadiansPerDegree = 0.01745329f;
constexpr double kDegreesPerRadian = 180.0 / 3.141592653589793;

// Columns of R(azim, elev, roll) = Ry(azim)·Rx(elev)·Rz(roll): the sensor's
// x, y and z axes in the frame the angles are given in.
void sensor_axes(float azim, float elev, float roll, float axes[3][3])
{
    float a = azim * kRadiansPerDegree, e = elev * kRadiansPerDegree, r = roll * kRadiansPerDegree;
    float sa = std::sin(a), ca = std::cos(a), se = std::sin(e), ce = std::cos(e);
    float sr = std::sin(r), cr = std::cos(r);
    axes[0][0] = ca * cr + sa * se * sr;
    axes[0][1] = ce * sr;
    axes[0][2] = -sa * cr + ca * se * sr;
    axes[1][0] = -ca * sr + sa * se * cr;
    axes[1][1] = ce * cr;
    axes[1][2] = sa * sr + ca * se * cr;
    axes[2][0] = sa * ce;
    axes[2][1] = -se;
    axes[2][2] = ca * ce;
}

} // namespace

extern "C" {

void ZOZOComputeTransform(const ZOZO_OFFSET_ST *offset, const ZOZO_ROTATIONMATRIX_ST *rotation,
                          float out[16])
{
    for (int i = 0; i < 3; i++) {
        for (int j = 0; j < 3; j++)
            out[4 * i + j] = rotation->elem[i][j];
        out[4 * i + 3] = 0.0f;
    }
    out[12] = offset->dx;
    out[13] = offset->dy;
    out[14] = offset->dz;
    out[15] = 1.0f;
}

void ZOZOTrackerScaleMeasure(ZOZO_SENSOR_ST *reading, float scale)
{
    reading->x *= scale;
    reading->y *= scale;
    reading->z *= scale;
}

void ZOZOTransformSensorVector(const float v[3], const float m[16], float out[3])
{
    float x = v[0] * m[0] + v[1] * m[4] + v[2] * m[8];
    float y = v[0] * m[1] + v[1] * m[5] + v[2] * m[9];
    float z = v[0] * m[2] + v[1] * m[6] + v[2] * m[10];
    out[0] = x;
    out[1] = y;
    out[2] = z;
}

void ZOZOTransformSensorAngles(ZOZO_SENSOR_ST *reading, const float room_from_transmitter[16],
                               const float sensor_offset[16])
{
    float raw_axes[3][3], c[3][3], f[3][3];
    sensor_axes(reading->azim, reading->elev, reading->roll, raw_axes);
    for (int k = 0; k < 3; k++)
        ZOZOTransformSensorVector(raw_axes[k], room_from_transmitter, c[k]);
    // F = T3·R·S3: axis j of the mounted sensor mixes the tracked axes by row j of S.
    for (int j = 0; j < 3; j++)
        for (int r = 0; r < 3; r++)
            f[j][r] = sensor_offset[4 * j] * c[0][r] + sensor_offset[4 * j + 1] * c[1][r] +
                      sensor_offset[4 * j + 2] * c[2][r];
    // f[col][row]: F(row, col).
    reading->azim = static_cast<float>(std::atan2(f[2][0], f[2][2]) * kDegreesPerRadian);
    reading->elev = static_cast<float>(
        std::atan2(-f[2][1], std::sqrt(f[2][0] * f[2][0] + f[2][2] * f[2][2])) * kDegreesPerRadian);
    reading->roll = static_cast<float>(std::atan2(f[0][1], f[1][1]) * kDegreesPerRadian);
}

void ZOZOTransformSensor(ZOZO_SENSOR_ST *reading, const float t[16], const float sensor_offset[16])
{
    float x = reading->x, y = reading->y, z = reading->z;
    float px = x * t[0] + y * t[4] + z * t[8] + t[12];
    float py = x * t[1] + y * t[5] + z * t[9] + t[13];
    float pz = x * t[2] + y * t[6] + z * t[10] + t[14];
    ZOZOTransformSensorAngles(reading, t, sensor_offset);
    float axes[3][3];
    sensor_axes(reading->azim, reading->elev, reading->roll, axes);
    const float *s = sensor_offset + 12;
    reading->x = px + axes[0][0] * s[0] + axes[1][0] * s[1] + axes[2][0] * s[2];
    reading->y = py + axes[0][1] * s[0] + axes[1][1] * s[1] + axes[2][1] * s[2];
    reading->z = pz + axes[0][2] * s[0] + axes[1][2] * s[1] + axes[2][2] * s[2];
}

} // extern "C"
