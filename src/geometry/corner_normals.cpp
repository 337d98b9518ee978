#include "geometry/corner_normals.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <utility>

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

}  // namespace

CornerNormals::CornerNormals(Array<Imath::V3f> normals, const Array<std::int32_t>& faceIndices,
                             std::uint32_t vertexCount, std::uint32_t sampleCount)
    : cornerCount_(normals.size()), normals_(std::move(normals)) {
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
    posedDistinct_.resize(distinct);
}

void CornerNormals::pose(const PoseMatrix& pose, std::uint32_t axisMode, Imath::V3f* out) {
    if (!sharesNormals()) {
        poseNormals(normals_.data(), normals_.size(), pose, axisMode, out);
        return;
    }
    poseNormals(normals_.data(), normals_.size(), pose, axisMode, posedDistinct_.data());
    const Imath::V3f* posed = posedDistinct_.data();
    const std::uint32_t* map = cornerToDistinct_.data();
    for (std::size_t c = 0; c < cornerCount_; ++c) {
        out[c] = posed[map[c]];
    }
}

}  // namespace qrv
