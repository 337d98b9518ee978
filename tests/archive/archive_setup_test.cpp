// The archive as a whole: the frame-rate time sampling that every mesh uses,
// and the two archive-level properties.
#include <cstdint>
#include <ostream>
#include <string>

#include "archive_fixture.h"

namespace qrv::testing {

using namespace builder;

namespace {

// One export and what its archive must then hold. At 1 FPS the cycle of 1.0 s from time 0 equals
// Alembic's default sampling, so no second one is added and the index stays 0; at 24 FPS the cycle
// of 1/24 s gives a second sampling at index 1.
struct SamplingCase {
    std::uint32_t fps;
    std::uint32_t poseCount;
    std::uint32_t expectedIndex;    // poseSamplingIndex
    std::size_t expectedSamplings;  // the default sampling plus ours, unless they are equal
};

// GoogleTest finds this overload by argument-dependent lookup, so it has to stay in the namespace
// of SamplingCase; without it a failing case would be shown as raw bytes.
void PrintTo(const SamplingCase& c, std::ostream* out) {
    *out << c.fps << " fps, " << c.poseCount << " poses";
}

// ArchiveTest already brings in the test base class, so only the parameter interface is added;
// TestWithParam would bring in a second one.
class TimeSamplingTest : public ArchiveTest, public ::testing::WithParamInterface<SamplingCase> {};

TEST_P(TimeSamplingTest, EveryMeshUsesTheFrameRateSampling) {
    const SamplingCase c = GetParam();
    CacheScene scene;
    scene.fps = c.fps;
    scene.poseCount = c.poseCount;
    MeshScene animated = triangleMesh("animated");
    animated.poses.clear();
    for (std::uint32_t s = 0; s < c.poseCount; ++s) {
        animated.poses.push_back(translationPose(0.5 * s, 0, -1.0 * s));
    }
    // Keeps the single pose the builder gives it, so it has one sample, yet it must still refer to
    // the frame-rate sampling.
    MeshScene still = boxMesh("still");
    scene.meshes = {animated, still};

    const std::string line = exportInProcess(scene);
    EXPECT_EQ(line, "Alembic Ogawa export completed: 2 meshes, " + std::to_string(c.poseCount) +
                        " poses at " + std::to_string(c.fps) + " FPS.\n");

    Abc::IArchive archive = openArchive(archivePath());
    // Stops here on a mismatch, because expectedIndex is looked up next and has to be below this
    // count.
    ASSERT_EQ(archive.getNumTimeSamplings(), c.expectedSamplings);
    const AbcA::TimeSamplingPtr frameRate = archive.getTimeSampling(c.expectedIndex);
    const double timePerCycle = 1.0 / static_cast<double>(c.fps);
    EXPECT_TRUE(frameRate->getTimeSamplingType().isUniform());
    EXPECT_EQ(frameRate->getTimeSamplingType().getTimePerCycle(), timePerCycle);
    // A uniform sampling stores just its start time; later times come from the cycle length.
    EXPECT_EQ(frameRate->getStoredTimes(), std::vector<double>{0.0});
    EXPECT_TRUE(*archive.getTimeSampling(0) == AbcA::TimeSampling(1.0, 0.0));

    expectArchiveProperties(archive);
    ASSERT_EQ(childNames(archive.getTop()), (std::vector<std::string>{"animated", "still"}));
    expectMeshMatchesScene(meshAt(archive, 0), animated, scene.axisMode, c.poseCount,
                           c.expectedIndex);
    expectMeshMatchesScene(meshAt(archive, 1), still, scene.axisMode, 1, c.expectedIndex);

    AbcGeom::IPolyMesh mesh = meshAt(archive, 0);
    const AbcA::TimeSamplingPtr used = mesh.getSchema().getTimeSampling();
    for (std::uint32_t s = 0; s < c.poseCount; ++s) {
        // Compared exactly: the time must be the product of cycle and index, since adding up 1/24
        // sample by sample could round differently.
        EXPECT_EQ(used->getSampleTime(s), timePerCycle * s) << "sample " << s;
    }
}

// 26 poses at 24 FPS run past the one-second mark, and a single pose at 30 FPS shows that even one
// sample brings in the second sampling. Test names come from fps alone, so two cases may not share
// a rate.
INSTANTIATE_TEST_SUITE_P(FrameRates, TimeSamplingTest,
                         ::testing::Values(SamplingCase{1, 3, 0, 1}, SamplingCase{24, 26, 1, 2},
                                           SamplingCase{240, 3, 1, 2}, SamplingCase{30, 1, 1, 2}),
                         [](const auto& test) { return "fps" + std::to_string(test.param.fps); });

// 1/24 has no exact double, yet 24 times it must round to exactly 1.0, and looking up 1.0 must
// lead back to sample 24. The 25 poses make that the last sample.
TEST_F(ArchiveTest, SampleTwentyFourAtTwentyFourFpsFallsAtOneSecond) {
    CacheScene scene;
    scene.fps = 24;
    scene.poseCount = 25;
    MeshScene mesh = triangleMesh("tri");
    mesh.poses.assign(25, identityPose());
    scene.meshes = {mesh};
    exportInProcess(scene);

    Abc::IArchive archive = openArchive(archivePath());
    AbcGeom::IPolyMesh polyMesh = meshAt(archive, 0);
    const AbcA::TimeSamplingPtr sampling = polyMesh.getSchema().getTimeSampling();
    EXPECT_EQ(sampling->getTimeSamplingType().getTimePerCycle(), 1.0 / 24.0);
    EXPECT_EQ(sampling->getSampleTime(24), 1.0);
    EXPECT_EQ(
        sampling->getNearIndex(1.0, static_cast<Abc::index_t>(polyMesh.getSchema().getNumSamples()))
            .first,
        24);
}

}  // namespace
}  // namespace qrv::testing
