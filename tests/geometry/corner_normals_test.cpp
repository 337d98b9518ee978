// CornerNormals poses the distinct corner normals once and copies them out;
// whatever the sharing, every sample must equal posing each corner on its own,
// bit for bit, and fail exactly when that would.
#include "geometry/corner_normals.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

#include "cache_builder.h"
#include "geometry/pose_transform.h"

namespace {

using qrv::Array;
using qrv::CornerNormals;
using qrv::PoseMatrix;
using qrv::builder::rotateZTranslatePose;
using qrv::builder::scalePose;

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

// Normals are held per corner, not per vertex: normals[i] belongs to faceIndices[i], so both
// arrays must have the same length, and each index must stay below vertexCount.
struct Mesh {
    std::uint32_t vertexCount;
    std::vector<std::int32_t> faceIndices;
    std::vector<Imath::V3f> normals;
};

// A grid of `side` x `side` quads ((side + 1)^2 vertices, 4 side^2 corners);
// corner normals by `normalOf` (corner, vertex, face).
template <class NormalOf>
Mesh quadGrid(std::uint32_t side, NormalOf normalOf) {
    Mesh mesh{(side + 1) * (side + 1), {}, {}};
    for (std::uint32_t f = 0; f < side * side; ++f) {
        const std::uint32_t v = f / side * (side + 1) + f % side;
        const std::uint32_t corners[4] = {v, v + 1, v + side + 2, v + side + 1};
        for (const std::uint32_t corner : corners) {
            mesh.normals.push_back(normalOf(mesh.faceIndices.size(), corner, f));
            mesh.faceIndices.push_back(static_cast<std::int32_t>(corner));
        }
    }
    return mesh;
}

// 10 x 10 quads: 121 vertices, 400 corners.
template <class NormalOf>
Mesh quadGrid(NormalOf normalOf) {
    return quadGrid(10, normalOf);
}

// Angles that are not a whole turn apart give different normals, and the posed counts below rely
// on that. With 0.1 * v the angle passes 2 pi after vertex 62, but no multiple of 0.1 lands on a
// full turn, so all 121 normals stay distinct.
Imath::V3f unit(double angle) {
    return Imath::V3f(static_cast<float>(std::cos(angle)), static_cast<float>(std::sin(angle)),
                      0.5f)
        .normalized();
}

template <class T>
Array<T> toArray(const std::vector<T>& values) {
    return Array<T>(values.begin(), values.end());
}

// The NaN test takes entry 0 and needs a pose that is itself finite, so keep the identity first.
const PoseMatrix kPoses[] = {qrv::builder::identityPose(), rotateZTranslatePose(0.3, 1, 2, 3),
                             scalePose(2, 1, 0.5), rotateZTranslatePose(-2.0, 0, 0, 0)};

std::vector<Imath::V3f> posedCorners(const Mesh& mesh, const PoseMatrix& pose,
                                     std::uint32_t axisMode) {
    std::vector<Imath::V3f> posed(mesh.normals.size());
    qrv::poseNormals(mesh.normals.data(), posed.size(), pose, axisMode, posed.data());
    return posed;
}

bool sameBits(const std::vector<Imath::V3f>& a, const std::vector<Imath::V3f>& b) {
    return a.size() == b.size() &&
           std::memcmp(a.data(), b.data(), a.size() * sizeof(Imath::V3f)) == 0;
}

// Poses one sample and checks it against posing each corner on its own: the
// corners written, or, where nothing was written, the previous sample's
// normals, which `previous` holds and which the sample must repeat bit for
// bit. Returns whether the corners were written.
bool posesAsEachCorner(CornerNormals& normals, const Mesh& mesh, const PoseMatrix& pose,
                       std::uint32_t axisMode, std::vector<Imath::V3f>& previous) {
    std::vector<Imath::V3f> actual(mesh.normals.size());
    const bool written = normals.pose(pose, axisMode, actual.data());
    const std::vector<Imath::V3f> expected = posedCorners(mesh, pose, axisMode);
    EXPECT_TRUE(sameBits(written ? actual : previous, expected)) << "written " << written;
    previous = expected;
    return written;
}

// Poses every sample both ways and compares the bits; returns whether the
// normals were shared.
bool posesLikeEachCorner(const Mesh& mesh, std::uint32_t sampleCount) {
    CornerNormals shared(toArray(mesh.normals), toArray(mesh.faceIndices), mesh.vertexCount,
                         sampleCount);
    std::vector<Imath::V3f> previous;
    for (const std::uint32_t axisMode : {1u, 2u}) {
        for (const PoseMatrix& pose : kPoses) {
            SCOPED_TRACE("axisMode " + std::to_string(axisMode));
            const bool written = posesAsEachCorner(shared, mesh, pose, axisMode, previous);
            EXPECT_TRUE(written || shared.sharesNormals());
        }
    }
    return shared.sharesNormals();
}

TEST(CornerNormals, SharedNormalsPoseLikeEveryCorner) {
    struct Case {
        std::string what;
        Mesh mesh;
        std::uint32_t sampleCount;
        bool shared;
        std::size_t posed;  // normals posed per sample; 0: not asserted
    };
    // The expected counts follow from the grid: 100 faces, 121 vertices, 400 corners. Sharing is
    // expected to be off when no normal repeats or when there is one sample, and then all 400
    // corners count as posed.
    const Case cases[] = {
        {"flat faces: one normal per face",
         quadGrid([](auto, auto, std::uint32_t f) { return unit(f); }), 3, true, 100},
        {"smooth: one normal per vertex",
         quadGrid([](auto, std::uint32_t v, auto) { return unit(0.1 * v); }), 3, true, 121},
        {"all corners alike", quadGrid([](auto, auto, auto) { return unit(1); }), 3, true, 1},
        {"every corner its own normal",
         quadGrid([](std::size_t c, auto, auto) { return unit(0.01 * static_cast<double>(c)); }), 3,
         false, 400},
        {"a single sample is posed directly", quadGrid([](auto, auto, auto) { return unit(1); }), 1,
         false, 400},
        // -0.0 and 0.0 compare equal but pose to different bits: a zero
        // normal keeps its signs
        {"signed zeros kept apart", quadGrid([](auto, std::uint32_t v, auto) {
             return v % 2 ? Imath::V3f(-0.0f, -0.0f, -0.0f) : Imath::V3f(0.0f, 0.0f, 0.0f);
         }),
         3, true, 0},
        {"zero, tiny and unnormalised normals", quadGrid([](auto, std::uint32_t v, auto) {
             // These reach different paths of normalisation: a zero vector, a square of 1e-40 that
             // is subnormal in float32, a square of 1e-50 that underflows to 0, and a plain vector
             // of length 13.
             const Imath::V3f kinds[] = {{0, 0, 0}, {1e-20f, 0, 0}, {1e-25f, 0, 0}, {3, 4, 12}};
             return kinds[v % 4];
         }),
         3, true, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(posesLikeEachCorner(c.mesh, c.sampleCount), c.shared);
        // The helper returns only the sharing flag, so a second object is built to read the count,
        // which must be known before anything is posed.
        CornerNormals normals(toArray(c.mesh.normals), toArray(c.mesh.faceIndices),
                              c.mesh.vertexCount, c.sampleCount);
        if (c.posed != 0) {
            EXPECT_EQ(normals.posedPerSample(), c.posed);
        }
    }
}

TEST(CornerNormals, ANonFiniteNormalFailsWhetherSharedOrNot) {
    for (const std::uint32_t sampleCount : {1u, 3u}) {
        Mesh mesh = quadGrid([](auto, std::uint32_t v, auto) { return unit(0.1 * v); });
        // Corner 77 is the second corner of face 19, at vertex 21. Only this corner changes; the
        // other corners of vertex 21 keep their finite normal, so the bad value cannot be found by
        // looking at one corner per vertex.
        mesh.normals[77] = Imath::V3f(0, kNaN, 0);
        CornerNormals normals(toArray(mesh.normals), toArray(mesh.faceIndices), mesh.vertexCount,
                              sampleCount);
        std::vector<Imath::V3f> out(mesh.normals.size());
        try {
            normals.pose(kPoses[0], 2, out.data());
            FAIL() << "a NaN normal must fail, sampleCount " << sampleCount;
        } catch (const std::runtime_error& failure) {
            EXPECT_STREQ(failure.what(), "Non-finite exported point");
        }
    }
}

// A sample whose normals all pose to the previous sample's bits gets none
// written; one normal that differs, anywhere, in any bit, gets every corner
// written.
TEST(CornerNormals, NothingIsWrittenOnlyWhenEveryNormalRepeatsItsBits) {
    const Imath::V3f up(0, 0, 1);
    // a normal per vertex along z, each with bits of its own: a turn about z
    // poses every one to the same unit normal
    const auto nearlyUp = [](auto, std::uint32_t v, auto) {
        return Imath::V3f(0, 0, 1.0f + 0x1p-23f * static_cast<float>(v));
    };
    // 1,681 distinct normals, more than one stretch of those compared at once
    const Mesh large = quadGrid(40, nearlyUp);
    Mesh largeOneTilted = large;
    for (std::size_t c = 0; c < largeOneTilted.normals.size(); ++c) {
        if (largeOneTilted.faceIndices[c] == 1500) {
            largeOneTilted.normals[c] = unit(0.5);
        }
    }
    // x = (-1 * 0 + -0 * 0) + m8 * 1: the sign of m8's zero is the sign of x
    PoseMatrix zeroBelow = scalePose(-1, 1, 1);
    zeroBelow[1][0] = -0.0;
    zeroBelow[2][0] = -0.0;
    PoseMatrix zeroAbove = zeroBelow;
    zeroAbove[2][0] = 0.0;
    PoseMatrix nonFinite = rotateZTranslatePose(0.3, 0, 0, 0);
    nonFinite[0][2] = std::numeric_limits<double>::infinity();

    const struct {
        std::string what;
        Mesh mesh;
        std::vector<PoseMatrix> poses;
        std::string written;  // per pose: 'w' written, '-' left as it was, 'x' throws
    } cases[] = {
        {"a flat mesh turning about its normal",
         quadGrid([&](auto, auto, auto) { return up; }),
         {rotateZTranslatePose(0.3, 1, 2, 3), rotateZTranslatePose(1.1, 0, 0, 0),
          rotateZTranslatePose(-2.0, 5, 0, 0)},
         "w--"},
        {"a tilted mesh turning",
         quadGrid([](auto, auto, auto) { return unit(1); }),
         {rotateZTranslatePose(0.3, 0, 0, 0), rotateZTranslatePose(1.1, 0, 0, 0)},
         "ww"},
        {"the same pose again",
         quadGrid([](auto, std::uint32_t v, auto) { return unit(0.1 * v); }),
         {kPoses[2], kPoses[2], kPoses[1], kPoses[1]},
         "w-w-"},
        {"every normal repeats, past the first stretch",
         large,
         {rotateZTranslatePose(0.3, 0, 0, 0), rotateZTranslatePose(1.1, 0, 0, 0)},
         "w-"},
        {"one normal past the first stretch turns",
         largeOneTilted,
         {rotateZTranslatePose(0.3, 0, 0, 0), rotateZTranslatePose(1.1, 0, 0, 0),
          rotateZTranslatePose(1.1, 0, 0, 0)},
         "ww-"},
        {"normals that differ in a zero's sign alone",
         quadGrid([&](auto, auto, auto) { return up; }),
         {zeroBelow, zeroAbove, zeroAbove, zeroBelow},
         "ww-w"},
        {"corners with normals of their own",
         quadGrid([](std::size_t c, auto, auto) { return unit(0.01 * static_cast<double>(c)); }),
         {kPoses[2], kPoses[2]},
         "ww"},
        {"after a failure, the pose before it again",
         quadGrid([](auto, std::uint32_t v, auto) { return unit(0.1 * v); }),
         {kPoses[1], nonFinite, kPoses[1], kPoses[1]},
         "wxw-"},
    };
    for (const auto& c : cases) {
        for (const std::uint32_t axisMode : {1u, 2u}) {
            SCOPED_TRACE(c.what + ", axisMode " + std::to_string(axisMode));
            CornerNormals normals(toArray(c.mesh.normals), toArray(c.mesh.faceIndices),
                                  c.mesh.vertexCount, 3);
            std::vector<Imath::V3f> previous;
            std::string written;
            for (const PoseMatrix& pose : c.poses) {
                try {
                    const bool wrote = posesAsEachCorner(normals, c.mesh, pose, axisMode, previous);
                    written += wrote ? 'w' : '-';
                } catch (const std::runtime_error& failure) {
                    EXPECT_STREQ(failure.what(), "Non-finite exported point");
                    written += 'x';
                }
            }
            EXPECT_EQ(written, c.written);
        }
    }
}

}  // namespace
