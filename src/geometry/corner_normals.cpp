#include "geometry/corner_normals.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <utility>

#include "geometry/detail/vector_clones.h"
#include "geometry/pose_transform.h"

namespace qrv {

namespace {

constexpr std::uint32_t kNone = std::numeric_limits<std::uint32_t>::max();

// bit equality: -0.0 and 0.0, or two NaNs, are told apart, as posing may
// tell them apart; three floats have no padding to compare
static_assert(sizeof(Imath::V3f) == 3 * sizeof(float));
bool sameBits(const Imath::V3f& a, const Imath::V3f& b) {
    // NOLINTNEXTLINE(bugprone-suspicious-memory-comparison): the bits are what is compared
    return std::memcmp(&a, &b, sizeof a) == 0;
}

bool sameBits(const Imath::V3f* a, const Imath::V3f* b, std::size_t count) {
    // NOLINTNEXTLINE(bugprone-suspicious-memory-comparison): the bits are what is compared
    return std::memcmp(a, b, count * sizeof *a) == 0;
}

using Float4 = float __attribute__((vector_size(16)));

// The posed normal of every corner, `posed[map[c]]`, four corners a step:
// each normal is loaded as 16 bytes (its own 12 and 4 of the next item,
// which `posed` holds one more of than `map` names), and the four are
// shuffled into three 16-byte stores. The bits pass unchanged.
QRV_VECTOR_CLONES void copyToCorners(const Imath::V3f* posed, const std::uint32_t* map,
                                     std::size_t corners, Imath::V3f* out) {
    const auto* from = reinterpret_cast<const unsigned char*>(posed);
    const auto load = [from](std::uint32_t d) {
        Float4 v;
        std::memcpy(&v, from + std::size_t{d} * sizeof(Imath::V3f), sizeof v);
        return v;
    };
    auto* bytes = reinterpret_cast<unsigned char*>(out);
    std::size_t c = 0;
    for (; c + 4 <= corners; c += 4) {
        const Float4 a = load(map[c]);
        const Float4 b = load(map[c + 1]);
        const Float4 d = load(map[c + 2]);
        const Float4 e = load(map[c + 3]);
        const Float4 first = __builtin_shufflevector(a, b, 0, 1, 2, 4);
        const Float4 second = __builtin_shufflevector(b, d, 1, 2, 4, 5);
        const Float4 third = __builtin_shufflevector(d, e, 2, 4, 5, 6);
        unsigned char* at = bytes + c * sizeof(Imath::V3f);
        std::memcpy(at, &first, sizeof first);
        std::memcpy(at + sizeof first, &second, sizeof second);
        std::memcpy(at + 2 * sizeof first, &third, sizeof third);
    }
    for (; c < corners; ++c) {
        out[c] = posed[map[c]];
    }
}

}  // namespace

CornerNormals::CornerNormals(Array<Imath::V3f> normals, const Array<std::int32_t>& faceIndices,
                             std::uint32_t vertexCount, std::uint32_t sampleCount)
    : cornerCount_(normals.size()), distinctCount_(normals.size()), normals_(std::move(normals)) {
    if (sampleCount < 2 || cornerCount_ < 2) {
        return;
    }
    // A corner repeats the previous corner's normal (a flat face) or the
    // normal of the first corner at its vertex (a smooth vertex).
    const std::size_t maxDistinct = cornerCount_ / 2;
    Array<std::uint32_t> firstCornerAt(vertexCount);
    std::fill(firstCornerAt.begin(), firstCornerAt.end(), kNone);
    Array<std::uint32_t> map(cornerCount_);
    std::size_t distinct = 0;
    for (std::size_t c = 0; c < cornerCount_; ++c) {
        const auto vertex = static_cast<std::uint32_t>(faceIndices[c]);
        const std::uint32_t first = firstCornerAt[vertex];
        if (c > 0 && sameBits(normals_[c], normals_[c - 1])) {
            map[c] = map[c - 1];
        } else if (first != kNone && sameBits(normals_[c], normals_[first])) {
            map[c] = map[first];
        } else {
            if (distinct == maxDistinct) {
                return;  // too few repeats to pay for the copying
            }
            map[c] = static_cast<std::uint32_t>(distinct++);
        }
        if (first == kNone) {
            firstCornerAt[vertex] = static_cast<std::uint32_t>(c);
        }
    }
    Array<Imath::V3f> distinctNormals(distinct);
    for (std::size_t c = 0; c < cornerCount_; ++c) {
        distinctNormals[map[c]] = normals_[c];
    }
    normals_ = std::move(distinctNormals);
    cornerToDistinct_ = std::move(map);
    distinctCount_ = distinct;
    posedDistinct_.resize(distinct + 1);
    posedDistinct_[distinct] = Imath::V3f(0.0f, 0.0f, 0.0f);
    compared_.resize(std::min(distinct, kComparedStretch));
}

bool CornerNormals::poseDistinct(const PoseMatrix& pose, std::uint32_t axisMode) {
    const bool comparing = posedBefore_;
    // until every normal has been posed
    posedBefore_ = false;
    // The first stretches are posed aside and compared; from the first that
    // differs on, the rest is posed in place.
    bool changed = !comparing;
    std::size_t posed = 0;
    while (!changed && posed < distinctCount_) {
        const std::size_t count = std::min(compared_.size(), distinctCount_ - posed);
        Imath::V3f* previous = posedDistinct_.data() + posed;
        poseNormals(normals_.data() + posed, count, pose, axisMode, compared_.data());
        changed = !sameBits(compared_.data(), previous, count);
        if (changed) {
            std::copy_n(compared_.data(), count, previous);
        }
        posed += count;
    }
    if (changed) {
        poseNormals(normals_.data() + posed, distinctCount_ - posed, pose, axisMode,
                    posedDistinct_.data() + posed);
    }
    posedBefore_ = true;
    return changed;
}

bool CornerNormals::pose(const PoseMatrix& pose, std::uint32_t axisMode, Imath::V3f* out) {
    if (!sharesNormals()) {
        poseNormals(normals_.data(), cornerCount_, pose, axisMode, out);
        return true;
    }
    if (!poseDistinct(pose, axisMode)) {
        return false;
    }
    copyToCorners(posedDistinct_.data(), cornerToDistinct_.data(), cornerCount_, out);
    return true;
}

}  // namespace qrv
