#include "geometry/pose_transform.h"

#include <cfloat>
#include <cmath>
#include <limits>
#include <stdexcept>

namespace qrv {

namespace {

// Finite doubles at or above this magnitude round to infinity in float32
// (halfway between FLT_MAX and 2^128, where ties go to the even 2^128). The
// conversion is spelled out so that it stays defined behaviour in C++.
constexpr double kFloatOverflow = 340282356779733661637539395458142568448.0;  // 2^128 - 2^103

float toFloat(double value) {
    if (std::fabs(value) < kFloatOverflow) {
        return static_cast<float>(value);
    }
    return value < 0 ? -std::numeric_limits<float>::infinity()
                     : std::numeric_limits<float>::infinity();
}

bool isExportable(double value) { return std::fabs(value) <= DBL_MAX; }

}  // namespace

Imath::V3f toExportPoint(double x, double y, double z, std::uint32_t axisMode) {
    // float64 first, so a NaN never slips through the float conversion
    if (!isExportable(x) || !isExportable(y) || !isExportable(z)) {
        throw std::runtime_error("Non-finite exported point");
    }
    const float fx = toFloat(x);
    const float fy = toFloat(y);
    const float fz = toFloat(z);
    if (axisMode == kAxisModeYUp) {
        return Imath::V3f(fx, fz, -fy);
    }
    return Imath::V3f(fx, fy, fz);
}

void posePoints(const Imath::V3d* rest, std::size_t count, const PoseMatrix& pose,
                std::uint32_t axisMode, Imath::V3f* out) {
    const auto& m = pose.m;
    for (std::size_t i = 0; i < count; ++i) {
        const double x = rest[i].x;
        const double y = rest[i].y;
        const double z = rest[i].z;
        // each product and sum rounded on its own, in this order
        out[i] = toExportPoint(((m[0] * x + m[4] * y) + m[8] * z) + m[12],
                               ((m[1] * x + m[5] * y) + m[9] * z) + m[13],
                               ((m[2] * x + m[6] * y) + m[10] * z) + m[14], axisMode);
    }
}

void poseNormals(const Imath::V3f* normals, std::size_t count, const PoseMatrix& pose,
                 std::uint32_t axisMode, Imath::V3f* out) {
    const auto& m = pose.m;
    for (std::size_t i = 0; i < count; ++i) {
        const double x = normals[i].x;
        const double y = normals[i].y;
        const double z = normals[i].z;
        // the linear block itself, not its inverse transpose
        Imath::V3f normal = toExportPoint((m[0] * x + m[4] * y) + m[8] * z,
                                          (m[1] * x + m[5] * y) + m[9] * z,
                                          (m[2] * x + m[6] * y) + m[10] * z, axisMode);
        // a normal whose squares vanish in float32 is kept as it is; a tiny one
        // goes through Imath's careful length
        if (normal.length2() > 0.0f) {
            normal.normalize();
        }
        out[i] = normal;
    }
}

}  // namespace qrv
