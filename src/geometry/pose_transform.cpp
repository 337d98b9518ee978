#include "geometry/pose_transform.h"

#include <cfloat>
#include <cmath>
#include <limits>
#include <stdexcept>

// The pose loops are compiled for several vector widths and the widest the
// machine has is chosen at load time. Contraction stays off for every clone,
// so each product and sum is rounded on its own and the results are the same
// bits as the scalar reference below.
#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__) && !defined(QRV_NO_CLONES)
#define QRV_VECTOR_CLONES __attribute__((target_clones("avx512f", "avx2", "default")))
#else
#define QRV_VECTOR_CLONES
#endif

namespace qrv {

namespace {

// Finite doubles at or above this magnitude round to infinity in float32
// (halfway between FLT_MAX and 2^128, where ties go to the even 2^128). The
// conversion is spelled out so that it stays defined behaviour in C++.
constexpr double kFloatOverflow = 340282356779733661637539395458142568448.0;  // 2^128 - 2^103

// Below this squared length Imath's normalize() switches to its careful
// tiny-length computation.
constexpr float kTinySquaredLength = 2.0f * std::numeric_limits<float>::min();

inline float toFloat(double value) {
    if (std::fabs(value) < kFloatOverflow) {
        return static_cast<float>(value);
    }
    return value < 0 ? -std::numeric_limits<float>::infinity()
                     : std::numeric_limits<float>::infinity();
}

inline bool isExportable(double value) { return std::fabs(value) <= DBL_MAX; }

struct Matrix {
    double m0, m1, m2, m4, m5, m6, m8, m9, m10, m12, m13, m14;
};

Matrix usedElements(const PoseMatrix& pose) {
    const auto& m = pose.m;
    return {m[0], m[1], m[2], m[4], m[5], m[6], m[8], m[9], m[10], m[12], m[13], m[14]};
}

struct PassResult {
    bool nonFinite = false;
    bool tinyNormal = false;
};

// The vector passes: no branch per element, failures collected as flags and
// acted on after the pass (nothing of a failing sample is handed on, so the
// outcome is the same as stopping at the first bad vector).
template <bool kToYUp>
inline __attribute__((always_inline)) PassResult posePointsPass(const Imath::V3d* rest,
                                                                std::size_t count,
                                                                const Matrix& m,
                                                                Imath::V3f* out) {
    unsigned bad = 0;
    for (std::size_t i = 0; i < count; ++i) {
        const double x = rest[i].x;
        const double y = rest[i].y;
        const double z = rest[i].z;
        const double X = ((m.m0 * x + m.m4 * y) + m.m8 * z) + m.m12;
        const double Y = ((m.m1 * x + m.m5 * y) + m.m9 * z) + m.m13;
        const double Z = ((m.m2 * x + m.m6 * y) + m.m10 * z) + m.m14;
        bad |= static_cast<unsigned>(!isExportable(X)) | static_cast<unsigned>(!isExportable(Y)) |
               static_cast<unsigned>(!isExportable(Z));
        const float fx = toFloat(X);
        const float fy = toFloat(Y);
        const float fz = toFloat(Z);
        out[i].x = fx;
        out[i].y = kToYUp ? fz : fy;
        out[i].z = kToYUp ? -fy : fz;
    }
    PassResult result;
    result.nonFinite = bad != 0;
    return result;
}

template <bool kToYUp>
inline __attribute__((always_inline)) PassResult poseNormalsPass(const Imath::V3f* normals,
                                                                 std::size_t count,
                                                                 const Matrix& m,
                                                                 Imath::V3f* out) {
    unsigned bad = 0;
    unsigned tiny = 0;
    for (std::size_t i = 0; i < count; ++i) {
        const double x = normals[i].x;
        const double y = normals[i].y;
        const double z = normals[i].z;
        const double X = (m.m0 * x + m.m4 * y) + m.m8 * z;
        const double Y = (m.m1 * x + m.m5 * y) + m.m9 * z;
        const double Z = (m.m2 * x + m.m6 * y) + m.m10 * z;
        bad |= static_cast<unsigned>(!isExportable(X)) | static_cast<unsigned>(!isExportable(Y)) |
               static_cast<unsigned>(!isExportable(Z));
        const float a = toFloat(X);
        const float b = kToYUp ? toFloat(Z) : toFloat(Y);
        const float c = kToYUp ? -toFloat(Y) : toFloat(Z);
        // Imath's normalize(): length sqrt(s) and a division per component;
        // a zero vector stays as it is (division by one keeps every bit),
        // and tiny vectors are left to the scalar pass
        const float s = (a * a + b * b) + c * c;
        tiny |= static_cast<unsigned>(s > 0.0f) & static_cast<unsigned>(s < kTinySquaredLength);
        const float length = s >= kTinySquaredLength ? std::sqrt(s) : 1.0f;
        out[i].x = a / length;
        out[i].y = b / length;
        out[i].z = c / length;
    }
    PassResult result;
    result.nonFinite = bad != 0;
    result.tinyNormal = tiny != 0;
    return result;
}

QRV_VECTOR_CLONES PassResult posePointsKeep(const Imath::V3d* rest, std::size_t count,
                                            const Matrix& m, Imath::V3f* out) {
    return posePointsPass<false>(rest, count, m, out);
}

QRV_VECTOR_CLONES PassResult posePointsToYUp(const Imath::V3d* rest, std::size_t count,
                                             const Matrix& m, Imath::V3f* out) {
    return posePointsPass<true>(rest, count, m, out);
}

QRV_VECTOR_CLONES PassResult poseNormalsKeep(const Imath::V3f* normals, std::size_t count,
                                             const Matrix& m, Imath::V3f* out) {
    return poseNormalsPass<false>(normals, count, m, out);
}

QRV_VECTOR_CLONES PassResult poseNormalsToYUp(const Imath::V3f* normals, std::size_t count,
                                              const Matrix& m, Imath::V3f* out) {
    return poseNormalsPass<true>(normals, count, m, out);
}

[[noreturn]] void failNonFinite() { throw std::runtime_error("Non-finite exported point"); }

}  // namespace

Imath::V3f toExportPoint(double x, double y, double z, std::uint32_t axisMode) {
    // float64 first, so a NaN never slips through the float conversion
    if (!isExportable(x) || !isExportable(y) || !isExportable(z)) {
        failNonFinite();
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
    const Matrix m = usedElements(pose);
    const PassResult result = axisMode == kAxisModeYUp ? posePointsToYUp(rest, count, m, out)
                                                       : posePointsKeep(rest, count, m, out);
    if (result.nonFinite) {
        failNonFinite();
    }
}

void poseNormals(const Imath::V3f* normals, std::size_t count, const PoseMatrix& pose,
                 std::uint32_t axisMode, Imath::V3f* out) {
    const Matrix m = usedElements(pose);
    const PassResult result = axisMode == kAxisModeYUp ? poseNormalsToYUp(normals, count, m, out)
                                                       : poseNormalsKeep(normals, count, m, out);
    if (result.nonFinite) {
        failNonFinite();
    }
    if (result.tinyNormal) {
        poseNormalsReference(normals, count, pose, axisMode, out);
    }
}

void posePointsReference(const Imath::V3d* rest, std::size_t count, const PoseMatrix& pose,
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

void poseNormalsReference(const Imath::V3f* normals, std::size_t count, const PoseMatrix& pose,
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
