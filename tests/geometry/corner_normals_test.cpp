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

// A 10 x 10 grid of quads (121 vertices, 400 corners); corner normals by
// `normalOf` (corner, vertex, face).
template <class NormalOf>
Mesh quadGrid(NormalOf normalOf) {
    constexpr std::uint32_t kSide = 10;
    Mesh mesh{(kSide + 1) * (kSide + 1), {}, {}};
    for (std::uint32_t f = 0; f < kSide * kSide; ++f) {
        // A row holds 11 vertices but only 10 faces, hence the two different strides. Face 12 is
        // in row 1, column 2, so v = 1 * 11 + 2 = 13 and its corners are 13, 14, 25 and 24. The
        // last face starts at 108 and reaches vertex 120, the last one.
        const std::uint32_t v = f / kSide * (kSide + 1) + f % kSide;
        const std::uint32_t corners[4] = {v, v + 1, v + kSide + 2, v + kSide + 1};
        for (const std::uint32_t corner : corners) {
            // This must run before the index is pushed: the size of faceIndices is then still the
            // number of the current corner, starting at 0.
            mesh.normals.push_back(normalOf(mesh.faceIndices.size(), corner, f));
            mesh.faceIndices.push_back(static_cast<std::int32_t>(corner));
        }
    }
    return mesh;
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

// Poses every sample both ways and compares the bits; returns whether the
// normals were shared.
bool posesLikeEachCorner(const Mesh& mesh, std::uint32_t sampleCount) {
    // One object poses all eight combinations of axis mode and pose, so results left over from an
    // earlier pose would show up as a mismatch in a later one.
    CornerNormals shared(toArray(mesh.normals), toArray(mesh.faceIndices), mesh.vertexCount,
                         sampleCount);
    const std::size_t corners = mesh.normals.size();
    for (const std::uint32_t axisMode : {1u, 2u}) {
        for (const PoseMatrix& pose : kPoses) {
            std::vector<Imath::V3f> expected(corners);
            std::vector<Imath::V3f> actual(corners);
            qrv::poseNormals(mesh.normals.data(), corners, pose, axisMode, expected.data());
            shared.pose(pose, axisMode, actual.data());
            EXPECT_EQ(std::memcmp(expected.data(), actual.data(), corners * sizeof(Imath::V3f)), 0)
                << "axisMode " << axisMode;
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

}  // namespace
