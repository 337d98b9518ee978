// The scenes of the testing library (testing/scenes.h) move as their names
// say, as the export sees it (poseChange): the benchmark's figures for pieces
// at rest, meshes that only slide and meshes that turn mean what they say only
// if every sample of such a scene changes what the shape claims.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "geometry/pose_transform.h"
#include "scenes.h"

namespace {

using qrv::PoseChange;
using qrv::PoseMatrix;
namespace builder = qrv::builder;

// What each sample after the first changes.
std::vector<PoseChange> changes(const std::vector<PoseMatrix>& poses) {
    std::vector<PoseChange> out;
    for (std::size_t s = 1; s < poses.size(); ++s) {
        out.push_back(qrv::poseChange(poses[s - 1], poses[s]));
    }
    return out;
}

TEST(SceneMotion, SettlingPiecesMoveForTheFirstTenthThenRest) {
    for (const std::uint32_t samples : {40U, 600U}) {
        for (const std::uint32_t piece : {0U, 3U, 249U}) {
            SCOPED_TRACE(std::to_string(samples) + " samples, piece " + std::to_string(piece));
            const std::vector<PoseMatrix> poses = builder::settlingPoses(samples, piece);
            ASSERT_EQ(poses.size(), samples);
            const std::vector<PoseChange> changed = changes(poses);
            const std::size_t moving = samples / 10;
            for (std::size_t s = 1; s < samples; ++s) {
                EXPECT_EQ(changed[s - 1],
                          s < moving ? PoseChange::kPointsAndNormals : PoseChange::kNone)
                    << "sample " << s;
            }
        }
    }
}

TEST(SceneMotion, SlidingMeshesChangeOnlyTheirPoints) {
    for (const std::uint32_t phase : {0U, 1U, 7U}) {
        SCOPED_TRACE("phase " + std::to_string(phase));
        const std::vector<PoseMatrix> poses = builder::slidingPoses(48, phase);
        ASSERT_EQ(poses.size(), 48U);
        for (const PoseChange change : changes(poses)) {
            EXPECT_EQ(change, PoseChange::kPoints);
        }
    }
}

TEST(SceneMotion, TurningScenesChangeEverySample) {
    const builder::CacheScene turning = builder::wavedGridScene(9, 9, 24, 3);
    ASSERT_EQ(turning.meshes.size(), 3U);
    for (const builder::MeshScene& mesh : turning.meshes) {
        ASSERT_EQ(mesh.poses.size(), 24U);
        for (const PoseChange change : changes(mesh.poses)) {
            EXPECT_EQ(change, PoseChange::kPointsAndNormals);
        }
    }
    const builder::CacheScene torus = builder::torusScene(20, 10, 24);
    for (const PoseChange change : changes(torus.meshes.at(0).poses)) {
        EXPECT_EQ(change, PoseChange::kPointsAndNormals);
    }
}

// Meshes of one scene never share a posed sample: the archive library would
// store the second only once.
TEST(SceneMotion, MeshesOfAScenePoseDifferently) {
    for (const builder::PoseMaker poses :
         {builder::PoseMaker{builder::turningPoses}, builder::PoseMaker{builder::settlingPoses},
          builder::PoseMaker{builder::slidingPoses}}) {
        const builder::CacheScene scene = builder::wavedGridScene(4, 3, 12, 3, poses);
        for (std::size_t a = 0; a < scene.meshes.size(); ++a) {
            for (std::size_t b = a + 1; b < scene.meshes.size(); ++b) {
                for (std::size_t s = 0; s < 12; ++s) {
                    EXPECT_NE(scene.meshes[a].poses[s], scene.meshes[b].poses[s])
                        << "meshes " << a << " and " << b << ", sample " << s;
                }
            }
        }
    }
}

}  // namespace
