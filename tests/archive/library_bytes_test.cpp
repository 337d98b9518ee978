// The archive library is built with the project's patches (patches/alembic),
// which change how it keeps track of what it wrote, never what it writes. Each
// scene below is exported and the archive's SHA-256 compared with the digest
// recorded from the same export through the unpatched library of the same
// release and build date: one byte changed anywhere fails its case. The
// scenes exercise what the patches touch: samples the library writes once and
// references again (within a property, across properties and across meshes,
// from the previous sample or from any earlier one), samples that change only
// their positions, face sets and their name strings, a static mesh, and empty
// arrays.
#include <cstdint>
#include <string>
#include <vector>

#include <Alembic/AbcCoreAbstract/Foundation.h>
#include <gtest/gtest.h>

#include "cache_builder.h"
#include "test_files.h"

namespace qrv::testing {
namespace {

using namespace builder;

// The library the digests were recorded with: its version and build date are
// written into every archive.
constexpr char kRecordedLibrary[] = "Alembic 1.8.9 (built Oct  3 2025 18:49:51)";

struct BytesCase {
    const char* name;
    CacheScene (*scene)();
    const char* sha256;  // of the archive the unpatched library writes
};

void PrintTo(const BytesCase& c, std::ostream* out) { *out << c.name; }

std::vector<PoseMatrix> posesOf(std::initializer_list<PoseMatrix> poses) { return poses; }

// Poses that come back: A B A A C B, so samples repeat the previous one and
// earlier ones, in positions and normals alike.
CacheScene repeatsWithinAProperty() {
    CacheScene scene;
    scene.poseCount = 6;
    MeshScene box = boxMesh("box");
    const PoseMatrix a = rotateZTranslatePose(0.25, 1, 0, 0);
    const PoseMatrix b = rotateZTranslatePose(0.5, 0, 2, 0);
    const PoseMatrix c = rotateZTranslatePose(1.0, 0, 0, 3);
    box.poses = posesOf({a, b, a, a, c, b});
    scene.meshes = {box};
    return scene;
}

// Two meshes with the same geometry and poses, and a third that differs only
// in its name and its groups: every array of the later meshes was written
// before.
CacheScene sameSamplesAcrossMeshes() {
    CacheScene scene;
    scene.poseCount = 4;
    for (const char* name : {"first", "second", "third"}) {
        MeshScene box = boxMesh(name, 2.0);
        box.poses = turningPoses(4);
        scene.meshes.push_back(box);
    }
    scene.meshes[2].materialNames = {"steel", "steel", "paint"};
    return scene;
}

// Samples that only move: the normals stay the same and are written once.
CacheScene translationOnly() {
    CacheScene scene;
    scene.fps = 30;
    scene.poseCount = 8;
    MeshScene grid = gridMesh("grid", 5, 3);
    grid.poses.clear();
    for (std::uint32_t s = 0; s < 8; ++s) {
        grid.poses.push_back(translationPose(0.5 * s, -0.25 * s, 1.0));
    }
    scene.meshes = {grid};
    return scene;
}

// Face sets with names that repeat within and across meshes, a group that no
// face uses (an empty face set), a mesh without groups and one static mesh in
// an animated cache; at 1 FPS, on the archive's default time sampling.
CacheScene groupsNamesAndStatic() {
    CacheScene scene;
    scene.fps = 1;
    scene.poseCount = 5;
    MeshScene box = boxMesh("box");
    box.materialNames = {"wood", "wood", "glass", "unused"};
    box.poses = turningPoses(5, 1);
    MeshScene other = boxMesh("other");
    other.materialNames = {"glass", "wood", "wood"};
    other.poses = turningPoses(5, 2);
    MeshScene triangle = triangleMesh("triangle");
    triangle.poses = {identityPose()};
    MeshScene ground = gridMesh("ground", 4, 4);
    ground.materialNames = {"grass"};
    ground.faceMaterialIds.assign(16, 0);
    ground.poses = {scalePose(2, 2, 1)};
    scene.meshes = {box, other, triangle, ground};
    return scene;
}

// Many turning meshes over many samples, z-up: the index grows and is looked
// up far past its first sizes.
CacheScene manyTurningMeshes() {
    CacheScene scene;
    scene.poseCount = 120;
    scene.axisMode = 1;
    for (std::uint32_t m = 0; m < 12; ++m) {
        MeshScene grid = gridMesh("grid_" + std::to_string(m), 3 + m % 4, 2);
        grid.poses = turningPoses(120, m);
        scene.meshes.push_back(grid);
    }
    return scene;
}

std::string caseName(const ::testing::TestParamInfo<BytesCase>& param) { return param.param.name; }

class LibraryBytesTest : public ::testing::TestWithParam<BytesCase> {};

std::string sha256Of(const std::string& path) {
    const RunResult run = runProgram("/usr/bin/sha256sum", {path});
    EXPECT_EQ(run.exitStatus, 0) << run.err;
    return run.out.substr(0, run.out.find(' '));
}

TEST_P(LibraryBytesTest, ArchiveIsTheUnpatchedLibrarysByteForByte) {
    if (Alembic::AbcCoreAbstract::GetLibraryVersion() != kRecordedLibrary) {
        GTEST_SKIP() << "the digests were recorded with " << kRecordedLibrary << ", this is "
                     << Alembic::AbcCoreAbstract::GetLibraryVersion();
    }
    const ScratchDir dir;
    writeFile(dir.file("cache.bin"), buildCache(GetParam().scene()).bytes);
    const RunResult run = runExporter({dir.file("cache.bin"), dir.file("out.abc")});
    ASSERT_EQ(run.exitStatus, 0) << run.err;
    EXPECT_EQ(sha256Of(dir.file("out.abc")), GetParam().sha256);
}

// Recorded with the exporter of this project built against Alembic 1.8.9 as
// Debian ships it, without patches (LD_LIBRARY_PATH pointing at that build).
INSTANTIATE_TEST_SUITE_P(
    Scenes, LibraryBytesTest,
    ::testing::Values(BytesCase{"RepeatsWithinAProperty", repeatsWithinAProperty,
                                "9962fa065f528c7e0bcfe1c1453284aa3d1631887bd552243179605843c72323"},
                      BytesCase{"SameSamplesAcrossMeshes", sameSamplesAcrossMeshes,
                                "828470966e065cb1f062ea7814ed311b2d451de0e20d16cbfb595811438ea47c"},
                      BytesCase{"TranslationOnly", translationOnly,
                                "12ce4ff9653e4908162f84e17f6317d44131eb406cd79bc2aaaf1cad56160745"},
                      BytesCase{"GroupsNamesAndStatic", groupsNamesAndStatic,
                                "475b149303a327d33932427d1e94f02b6591b0ea579c384a6556746b28f734ff"},
                      BytesCase{
                          "ManyTurningMeshes", manyTurningMeshes,
                          "5dddf7231cd7c9d3e146ec7f2a3b7547dba0bdbe72a01f2379f5259fc9ef2adf"}),
    caseName);

}  // namespace
}  // namespace qrv::testing
