#include "geometry/pose_transform.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstring>
#include <initializer_list>
#include <iterator>
#include <limits>
#include <stdexcept>

#include "geometry/detail/vector_clones.h"
#include "messages/messages.h"

namespace qrv {

namespace {

// Rounds to the nearest float32, ties to even. A finite double beyond the
// float32 range lies between FLT_MAX and infinity, and IEEE 754 arithmetic
// (which this program requires, see below) rounds it to infinity.
inline float toFloat(double value) { return static_cast<float>(value); }

static_assert(std::numeric_limits<float>::is_iec559 && std::numeric_limits<double>::is_iec559,
              "posing relies on IEEE 754 rounding of float64 to float32");

// Below this squared length Imath's normalize() switches to its careful
// tiny-length computation.
constexpr float kTinySquaredLength = 2.0f * std::numeric_limits<float>::min();

inline bool isExportable(double value) { return std::fabs(value) <= DBL_MAX; }

// The vector passes work on blocks of vectors: each block is split into
// one array per component, posed there (contiguous loads and stores that
// vectorise without shuffles), and interleaved again into the output. There
// is no branch per element: failures are collected as flags and acted on
// after the pass, and nothing of a failing sample is handed on, so the
// outcome is the same as stopping at the first bad vector. Fewer vectors
// than a block are padded with copies of the first: they raise no flag and
// extend no bounds that the vector itself does not. Points go 32 to a block,
// normals 64: the sizes that measured fastest for each, on small meshes and
// large (blocks of 16 vectorise badly).
constexpr std::size_t kPointBlock = 32;
constexpr std::size_t kNormalBlock = 64;

template <class T, std::size_t kLanes>
struct Lanes {
    static constexpr std::size_t kCount = kLanes;
    alignas(64) T x[kLanes];
    alignas(64) T y[kLanes];
    alignas(64) T z[kLanes];
};
using PointLanes = Lanes<double, kPointBlock>;
using PosedPointLanes = Lanes<float, kPointBlock>;
using NormalLanes = Lanes<float, kNormalBlock>;

// Running minima and maxima of the posed points, lane by lane. The strict
// comparisons are those of Imath's Box::extendBy; which of two equal zeros
// stays is settled after the pass (see boundsOf).
struct LaneBounds {
    PosedPointLanes low;
    PosedPointLanes high;

    LaneBounds() {
        std::fill(std::begin(low.x), std::end(low.x), kInfinity);
        std::fill(std::begin(low.y), std::end(low.y), kInfinity);
        std::fill(std::begin(low.z), std::end(low.z), kInfinity);
        std::fill(std::begin(high.x), std::end(high.x), -kInfinity);
        std::fill(std::begin(high.y), std::end(high.y), -kInfinity);
        std::fill(std::begin(high.z), std::end(high.z), -kInfinity);
    }

    static constexpr float kInfinity = std::numeric_limits<float>::infinity();
};

inline __attribute__((always_inline)) void extendLanes(float (&low)[kPointBlock],
                                                       float (&high)[kPointBlock],
                                                       const float (&posed)[kPointBlock]) {
    for (std::size_t i = 0; i < kPointBlock; ++i) {
        low[i] = posed[i] < low[i] ? posed[i] : low[i];
        high[i] = posed[i] > high[i] ? posed[i] : high[i];
    }
}

struct PassResult {
    bool nonFinite = false;
    bool tinyNormal = false;
    // the extremes of each component over all posed points, by value
    float low[3] = {0, 0, 0};
    float high[3] = {0, 0, 0};
};

// The extreme of a block's lanes: folded first, elementwise, into a quarter
// of them (which vectorises; a scan from lane to lane does not), then
// scanned. The lanes hold no NaN, so the extreme by value does not depend on
// the order of the comparisons; which of two equal zeros stays does, and
// boundsOf settles that.
template <class Keep>
inline __attribute__((always_inline)) float extremeLane(const float (&lanes)[kPointBlock],
                                                        Keep keep) {
    constexpr std::size_t kQuarter = kPointBlock / 4;
    float folded[kQuarter];
    for (std::size_t i = 0; i < kQuarter; ++i) {
        const float a = keep(lanes[i + kQuarter], lanes[i]) ? lanes[i + kQuarter] : lanes[i];
        const float b = keep(lanes[i + 3 * kQuarter], lanes[i + 2 * kQuarter])
                            ? lanes[i + 3 * kQuarter]
                            : lanes[i + 2 * kQuarter];
        folded[i] = keep(b, a) ? b : a;
    }
    float extreme = folded[0];
    for (std::size_t i = 1; i < kQuarter; ++i) {
        extreme = keep(folded[i], extreme) ? folded[i] : extreme;
    }
    return extreme;
}

inline __attribute__((always_inline)) float lowestLane(const float (&lanes)[kPointBlock]) {
    return extremeLane(lanes, [](float a, float b) { return a < b; });
}

inline __attribute__((always_inline)) float highestLane(const float (&lanes)[kPointBlock]) {
    return extremeLane(lanes, [](float a, float b) { return a > b; });
}

// Full blocks take the loop with a constant trip count, which vectorises
// without a remainder.
template <class Vec, class Soa>
inline __attribute__((always_inline)) void split(const Vec* in, std::size_t n, Soa& soa) {
    constexpr std::size_t kLanes = Soa::kCount;
    if (n == kLanes) {
        for (std::size_t i = 0; i < kLanes; ++i) {
            soa.x[i] = in[i].x;
            soa.y[i] = in[i].y;
            soa.z[i] = in[i].z;
        }
        return;
    }
    for (std::size_t i = 0; i < kLanes; ++i) {
        const Vec& v = in[i < n ? i : 0];
        soa.x[i] = v.x;
        soa.y[i] = v.y;
        soa.z[i] = v.z;
    }
}

template <class Soa>
inline __attribute__((always_inline)) void join(const Soa& soa, std::size_t n, Imath::V3f* out) {
    constexpr std::size_t kLanes = Soa::kCount;
    if (n == kLanes) {
        for (std::size_t i = 0; i < kLanes; ++i) {
            out[i].x = soa.x[i];
            out[i].y = soa.y[i];
            out[i].z = soa.z[i];
        }
        return;
    }
    for (std::size_t i = 0; i < n; ++i) {
        out[i].x = soa.x[i];
        out[i].y = soa.y[i];
        out[i].z = soa.z[i];
    }
}

// Splits `count` vectors block by block, lets `poseBlock` pose each split
// block into `posed`, and joins the results into `out`. Where there are
// enough vectors, the last block is the last block's worth of them,
// overlapping the block before: the vectors posed twice come out the same
// both times, raise the same flags and extend the bounds by nothing new, and
// every block takes the full block's path. Only fewer vectors than a block
// make a padded block.
template <class Soa, class Vec, class PoseBlock>
inline __attribute__((always_inline)) void forEachBlock(const Vec* in, std::size_t count,
                                                        Imath::V3f* out, PoseBlock poseBlock) {
    constexpr std::size_t kLanes = Soa::kCount;
    if (count == 0) {
        return;
    }
    Soa block;
    Lanes<float, kLanes> posed;
    if (count < kLanes) {
        split(in, count, block);
        poseBlock(block, posed);
        join(posed, count, out);
        return;
    }
    for (std::size_t begin = 0; begin < count; begin += kLanes) {
        const std::size_t from = std::min(begin, count - kLanes);
        split(in + from, kLanes, block);
        poseBlock(block, posed);
        join(posed, kLanes, out + from);
    }
}

// The linear block applied to a row vector in float64: Imath's multDirMatrix
// forms ((x m0 + y m4) + z m8) and likewise for y and z, each product and sum
// rounded on its own in that order, and reads neither the fourth column nor
// the translation.
inline __attribute__((always_inline)) Imath::V3d applyLinear(const PoseMatrix& m, double x,
                                                             double y, double z) {
    Imath::V3d linear;
    m.multDirMatrix(Imath::V3d(x, y, z), linear);
    return linear;
}

// toExportPoint without a branch: a non-finite component raises `bad`.
template <bool kToYUp>
inline __attribute__((always_inline)) void exportLane(const Imath::V3d& v, unsigned& bad, float& a,
                                                      float& b, float& c) {
    bad |= static_cast<unsigned>(!isExportable(v.x)) | static_cast<unsigned>(!isExportable(v.y)) |
           static_cast<unsigned>(!isExportable(v.z));
    a = toFloat(v.x);
    b = kToYUp ? toFloat(v.z) : toFloat(v.y);
    c = kToYUp ? -toFloat(v.y) : toFloat(v.z);
}

template <bool kToYUp>
inline __attribute__((always_inline)) PassResult posePointsPass(const Imath::V3d* rest,
                                                                std::size_t count,
                                                                const PoseMatrix& m,
                                                                Imath::V3f* out) {
    unsigned bad = 0;
    const Imath::V3d translation = m.translation();
    LaneBounds bounds;
    forEachBlock<PointLanes>(
        rest, count,
        out, [&](const PointLanes& in, PosedPointLanes& posed) __attribute__((always_inline)) {
            for (std::size_t i = 0; i < kPointBlock; ++i) {
                // the translation is added last, after the linear block's sums
                const Imath::V3d moved = applyLinear(m, in.x[i], in.y[i], in.z[i]) + translation;
                exportLane<kToYUp>(moved, bad, posed.x[i], posed.y[i], posed.z[i]);
            }
            extendLanes(bounds.low.x, bounds.high.x, posed.x);
            extendLanes(bounds.low.y, bounds.high.y, posed.y);
            extendLanes(bounds.low.z, bounds.high.z, posed.z);
        });
    PassResult result;
    result.nonFinite = bad != 0;
    result.low[0] = lowestLane(bounds.low.x);
    result.low[1] = lowestLane(bounds.low.y);
    result.low[2] = lowestLane(bounds.low.z);
    result.high[0] = highestLane(bounds.high.x);
    result.high[1] = highestLane(bounds.high.y);
    result.high[2] = highestLane(bounds.high.z);
    return result;
}

template <bool kToYUp>
inline __attribute__((always_inline)) PassResult poseNormalsPass(const Imath::V3f* normals,
                                                                 std::size_t count,
                                                                 const PoseMatrix& m,
                                                                 Imath::V3f* out) {
    unsigned bad = 0;
    unsigned tiny = 0;
    forEachBlock<NormalLanes>(
        normals, count,
        out, [&](const NormalLanes& in, NormalLanes& posed) __attribute__((always_inline)) {
            for (std::size_t i = 0; i < kNormalBlock; ++i) {
                float a;
                float b;
                float c;
                exportLane<kToYUp>(applyLinear(m, in.x[i], in.y[i], in.z[i]), bad, a, b, c);
                // Imath's normalize(): length sqrt(s) and a division per
                // component; a zero vector stays as it is (division by one keeps
                // every bit), and tiny vectors are left to the scalar pass
                const float s = (a * a + b * b) + c * c;
                tiny |=
                    static_cast<unsigned>(s > 0.0f) & static_cast<unsigned>(s < kTinySquaredLength);
                const float length = s >= kTinySquaredLength ? std::sqrt(s) : 1.0f;
                posed.x[i] = a / length;
                posed.y[i] = b / length;
                posed.z[i] = c / length;
            }
        });
    PassResult result;
    result.nonFinite = bad != 0;
    result.tinyNormal = tiny != 0;
    return result;
}

// The clones take the matrix by value: no store to the output can change it,
// so its elements stay in registers through the loops.
// NOLINTBEGIN(performance-unnecessary-value-param): by value on purpose
QRV_VECTOR_CLONES PassResult posePointsKeep(const Imath::V3d* rest, std::size_t count, PoseMatrix m,
                                            Imath::V3f* out) {
    return posePointsPass<false>(rest, count, m, out);
}

QRV_VECTOR_CLONES PassResult posePointsToYUp(const Imath::V3d* rest, std::size_t count,
                                             PoseMatrix m, Imath::V3f* out) {
    return posePointsPass<true>(rest, count, m, out);
}

QRV_VECTOR_CLONES PassResult poseNormalsKeep(const Imath::V3f* normals, std::size_t count,
                                             PoseMatrix m, Imath::V3f* out) {
    return poseNormalsPass<false>(normals, count, m, out);
}

QRV_VECTOR_CLONES PassResult poseNormalsToYUp(const Imath::V3f* normals, std::size_t count,
                                              PoseMatrix m, Imath::V3f* out) {
    return poseNormalsPass<true>(normals, count, m, out);
}
// NOLINTEND(performance-unnecessary-value-param)

[[noreturn]] void failNonFinite() { throw std::runtime_error(message::kNonFinitePoint); }

// The self bounds that the archive library derives from a sample's points:
// Imath's Box3d grown point by point in vertex order from the empty box, with
// strict comparisons. The lane extremes give the values. Only zeros can be
// equal with different bits, and among equal values the first point's stays,
// so an extreme of zero takes the sign of the first point whose component is
// zero. A component that is +infinity (or -infinity) at every point never
// moves the empty box's minimum (or maximum) off its start.
Imath::Box3d boundsOf(const PassResult& pass, const Imath::V3f* points) {
    Imath::Box3d box;
    for (int c = 0; c < 3; ++c) {
        float low = pass.low[c];
        float high = pass.high[c];
        if (low == 0.0f || high == 0.0f) {
            std::size_t first = 0;
            while (points[first][c] != 0.0f) {
                ++first;
            }
            low = low == 0.0f ? points[first][c] : low;
            high = high == 0.0f ? points[first][c] : high;
        }
        if (low < LaneBounds::kInfinity) {
            box.min[c] = static_cast<double>(low);
        }
        if (high > -LaneBounds::kInfinity) {
            box.max[c] = static_cast<double>(high);
        }
    }
    return box;
}

// Normals one at a time, through Imath's own normalize(): the path for a
// sample that holds a normal short enough for its careful tiny-length
// computation, which the vector pass leaves out.
void poseNormalsOneByOne(const Imath::V3f* normals, std::size_t count, const PoseMatrix& m,
                         std::uint32_t axisMode, Imath::V3f* out) {
    for (std::size_t i = 0; i < count; ++i) {
        // the linear block itself, not its inverse transpose
        const Imath::V3d linear = applyLinear(m, normals[i].x, normals[i].y, normals[i].z);
        Imath::V3f normal = toExportPoint(linear.x, linear.y, linear.z, axisMode);
        // a normal whose squares vanish in float32 is kept as it is
        if (normal.length2() > 0.0f) {
            normal.normalize();
        }
        out[i] = normal;
    }
}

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

namespace {

// bit equality: -0.0 and 0.0 may pose differently, and a NaN is no pose to
// repeat (it fails posing anyway)
std::uint64_t bitsOf(double value) {
    std::uint64_t bits = 0;
    std::memcpy(&bits, &value, sizeof bits);
    return bits;
}

bool sameBits(double a, double b) { return bitsOf(a) == bitsOf(b); }

bool sameElements(const PoseMatrix& a, const PoseMatrix& b, std::initializer_list<int> rows) {
    for (const int row : rows) {
        for (int column = 0; column < 3; ++column) {
            if (!sameBits(a[row][column], b[row][column])) {
                return false;
            }
        }
    }
    return true;
}

}  // namespace

PoseChange poseChange(const PoseMatrix& previous, const PoseMatrix& next) {
    // rows 0 to 2 hold the linear block, row 3 the translation; the fourth
    // column takes no part
    if (!sameElements(previous, next, {0, 1, 2})) {
        return PoseChange::kPointsAndNormals;
    }
    return sameElements(previous, next, {3}) ? PoseChange::kNone : PoseChange::kPoints;
}

PoseChange sampleChange(const PoseMatrix* previous, const PoseMatrix& pose) {
    return previous == nullptr ? PoseChange::kPointsAndNormals : poseChange(*previous, pose);
}

Imath::Box3d posePoints(const Imath::V3d* rest, std::size_t count, const PoseMatrix& pose,
                        std::uint32_t axisMode, Imath::V3f* out) {
    const PassResult result = axisMode == kAxisModeYUp ? posePointsToYUp(rest, count, pose, out)
                                                       : posePointsKeep(rest, count, pose, out);
    if (result.nonFinite) {
        failNonFinite();
    }
    return boundsOf(result, out);
}

void poseNormals(const Imath::V3f* normals, std::size_t count, const PoseMatrix& pose,
                 std::uint32_t axisMode, Imath::V3f* out) {
    const PassResult result = axisMode == kAxisModeYUp ? poseNormalsToYUp(normals, count, pose, out)
                                                       : poseNormalsKeep(normals, count, pose, out);
    if (result.nonFinite) {
        failNonFinite();
    }
    if (result.tinyNormal) {
        poseNormalsOneByOne(normals, count, pose, axisMode, out);
    }
}

}  // namespace qrv
