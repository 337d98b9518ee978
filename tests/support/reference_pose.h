// An independent statement of the posing rules, for expected values: float64
// products and sums in the order of the posing formula (each product rounded,
// a row's three products summed from the left, the translation added last),
// the float32 rounding with its overflow rule, the axis mapping, and the
// float32 renormalisation of normals written out step by step. Built with
// -ffp-contract=off like the product, so the compiler cannot fuse a product
// into the following sum.
#pragma once

#include <array>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
#include <optional>
#include <string>

namespace qrv::testing::reference {

using Floats = std::array<float, 3>;

// Halfway between FLT_MAX and 2^128: from here on the float32 rounding (ties
// to even) gives infinity.
inline constexpr double kOverflowStart = 0x1.ffffffp127;

inline float roundToFloat(double v) {
    const double magnitude = std::fabs(v);
    float result = 0.0f;
    if (magnitude <= static_cast<double>(FLT_MAX)) {
        result = static_cast<float>(magnitude);
    } else if (magnitude < kOverflowStart) {
        result = FLT_MAX;
    } else {
        result = std::numeric_limits<float>::infinity();
    }
    return std::signbit(v) ? -result : result;
}

// Empty when a component is NaN or infinite in float64.
inline std::optional<Floats> exportVector(double x, double y, double z, std::uint32_t axisMode) {
    if (!std::isfinite(x) || !std::isfinite(y) || !std::isfinite(z)) {
        return std::nullopt;
    }
    const float fx = roundToFloat(x);
    const float fy = roundToFloat(y);
    const float fz = roundToFloat(z);
    if (axisMode == 1) {
        return Floats{fx, fz, -fy};
    }
    return Floats{fx, fy, fz};
}

inline std::optional<Floats> posePoint(const double* m, double x, double y, double z,
                                       std::uint32_t axisMode) {
    double px = m[0] * x;
    px = px + m[4] * y;
    px = px + m[8] * z;
    px = px + m[12];
    double py = m[1] * x;
    py = py + m[5] * y;
    py = py + m[9] * z;
    py = py + m[13];
    double pz = m[2] * x;
    pz = pz + m[6] * y;
    pz = pz + m[10] * z;
    pz = pz + m[14];
    return exportVector(px, py, pz, axisMode);
}

// The float32 length of Imath's V3f: sqrt of the squared length, or below
// twice the smallest normal float the scaled form that cannot underflow.
inline float vectorLength(const Floats& v) {
    const float squared = (v[0] * v[0] + v[1] * v[1]) + v[2] * v[2];
    if (squared >= 2.0f * FLT_MIN) {
        return std::sqrt(squared);
    }
    float largest = 0.0f;
    for (const float c : v) {
        largest = std::fmax(largest, std::fabs(c));
    }
    if (largest == 0.0f) {
        return 0.0f;
    }
    const float a = std::fabs(v[0]) / largest;
    const float b = std::fabs(v[1]) / largest;
    const float c = std::fabs(v[2]) / largest;
    return largest * std::sqrt((a * a + b * b) + c * c);
}

inline std::optional<Floats> poseNormal(const double* m, float nx, float ny, float nz,
                                        std::uint32_t axisMode) {
    const double x = nx;
    const double y = ny;
    const double z = nz;
    double px = m[0] * x;
    px = px + m[4] * y;
    px = px + m[8] * z;
    double py = m[1] * x;
    py = py + m[5] * y;
    py = py + m[9] * z;
    double pz = m[2] * x;
    pz = pz + m[6] * y;
    pz = pz + m[10] * z;
    std::optional<Floats> v = exportVector(px, py, pz, axisMode);
    if (!v) {
        return v;
    }
    Floats& n = *v;
    const float squared = (n[0] * n[0] + n[1] * n[1]) + n[2] * n[2];
    if (squared > 0.0f) {
        const float length = vectorLength(n);
        if (length != 0.0f) {
            n = Floats{n[0] / length, n[1] / length, n[2] / length};
        }
    }
    return v;
}

inline std::uint32_t bitsOf(float value) {
    std::uint32_t bits = 0;
    std::memcpy(&bits, &value, sizeof bits);
    return bits;
}

// "(0x3f800000 1, ...)" for failure messages: the bits and a readable value.
inline std::string describe(const float* v) {
    std::string text = "(";
    for (int i = 0; i < 3; ++i) {
        char item[64];
        std::snprintf(item, sizeof item, "%s0x%08x %.9g", i ? ", " : "",
                      static_cast<unsigned>(bitsOf(v[i])), static_cast<double>(v[i]));
        text += item;
    }
    return text + ")";
}

inline bool sameBits(const float* a, const float* b) {
    return std::memcmp(a, b, 3 * sizeof(float)) == 0;
}

}  // namespace qrv::testing::reference
