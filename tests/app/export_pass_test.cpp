// The export pass as a user runs it: what a failure leaves in the archive, the
// completion line, the guard against writing over the cache, and the header
// failures that must not touch the output path.
#include <unistd.h>

#include <cstdint>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "app/export_cache.h"
#include "archive_fixture.h"

namespace qrv::testing {

using namespace builder;

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// Exact comparison of both streams: a failed run exits with 1, prints nothing on standard output,
// and its standard error is the message plus one line feed, so a prefix or second line would fail
// too. The checks are EXPECT, so a caller still goes on to look at the archive.
void expectFailure(const RunResult& run, const std::string& message) {
    EXPECT_EQ(run.exitStatus, 1);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, message + "\n");
}

// Two complete meshes, then a third that the cases damage.
CacheScene threeMeshes() {
    CacheScene scene;
    scene.fps = 24;
    scene.poseCount = 2;
    scene.axisMode = 1;
    MeshScene first = boxMesh("first");
    // Two poses match poseCount and make this mesh animated, while the second mesh has a single
    // pose and stays static. Hence the 2 samples and 1 sample expected of them later.
    first.poses = {identityPose(), rotateZTranslatePose(0.5, 1, 2, 3)};
    MeshScene second = gridMesh("second", 3, 2);
    second.poses = {translationPose(-4, 0, 0.5)};
    scene.meshes = {first, second, triangleMesh("third")};
    return scene;
}

// The scene is taken by value, so a case damages its own copy and the caller's scene stays intact
// for comparison. std::function holds both the capturing closures and the plain lambda.
struct BrokenRecordCase {
    const char* what;
    std::function<std::string(CacheScene)> bytes;
    const char* message;
};

TEST_P(ExportRouteTest, InvalidThirdRecordLeavesTheFirstTwoMeshesComplete) {
    // Damages the scene before it is serialized. The closure keeps the function pointer by value,
    // so it stays valid after this helper returns.
    const auto damaged = [](void (*damage)(MeshScene&)) {
        return [damage](CacheScene scene) {
            damage(scene.meshes[2]);
            return buildCache(scene).bytes;
        };
    };
    // Serializes a sound scene and keeps the bytes up to the named field plus `into` bytes of it.
    // With 13 for the normals, thirteen bytes of that array remain and the read fails partway
    // through.
    const auto cutInside = [](const char* field, std::size_t into) {
        return [field, into](CacheScene scene) {
            const BuiltCache cache = buildCache(scene);
            return cache.bytes.substr(0, cache.field(field).offset + into);
        };
    };
    const BrokenRecordCase cases[] = {
        {"vertex count 0", damaged([](MeshScene& m) { m.vertexCount = 0; }), "Invalid mesh size"},
        {"face counts off", damaged([](MeshScene& m) { m.faceCounts = {4}; }),
         "Polygon count mismatch"},
        {"index past the points", damaged([](MeshScene& m) { m.faceIndices[2] = 3; }),
         "Polygon index out of bounds"},
        {"too many groups", damaged([](MeshScene& m) { m.materialGroupCount = 100001; }),
         "Too many material groups"},
        {"sample count 3 of 2 poses", damaged([](MeshScene& m) { m.sampleCount = 3; }),
         "Mesh sample count mismatch"},
        {"record missing",
         [](CacheScene scene) {
             // The header still announces three meshes while two records follow, so the reader
             // runs out of input where the third record should start.
             scene.meshCount = 3;
             scene.meshes.pop_back();
             return buildCache(scene).bytes;
         },
         "Truncated animation cache"},
        {"cut inside the name", cutInside("mesh[2].name", 2), "Truncated cache string"},
        {"cut inside the normals", cutInside("mesh[2].normals", 13), "Truncated cache array"},
        {"cut inside the material ids", cutInside("mesh[2].faceMaterialIds", 1),
         "Truncated cache array"},
    };
    for (const BrokenRecordCase& c : cases) {
        SCOPED_TRACE(c.what);
        const CacheScene scene = threeMeshes();
        expectFailure(runOnCache(c.bytes(scene)), c.message);
        Abc::IArchive archive = openArchive(archivePath());
        expectArchiveProperties(archive);
        // An assertion, because meshAt below needs both children. The damaged mesh must not appear
        // even as an empty object: its record is refused before anything is created for it.
        ASSERT_EQ(childNames(archive.getTop()), (std::vector<std::string>{"first", "second"}));
        expectMeshMatchesScene(meshAt(archive, 0), scene.meshes[0], scene.axisMode, 2, 1);
        expectMeshMatchesScene(meshAt(archive, 1), scene.meshes[1], scene.axisMode, 1, 1);
    }
}

TEST_P(ExportRouteTest, CacheCutInsideThirdPoseKeepsTwoSamples) {
    CacheScene scene;
    scene.poseCount = 4;
    MeshScene first = gridMesh("first", 2, 2);
    MeshScene last = boxMesh("last");
    last.poses = {identityPose(), translationPose(1, 2, 3), scalePose(2, 2, 2), identityPose()};
    scene.meshes = {first, last};
    const BuiltCache cache = buildCache(scene);
    // Poses 0 and 1 stay whole and 64 bytes of pose 2 remain, so the read fails after two samples
    // of this mesh.
    const std::string cut = cache.bytes.substr(0, cache.field("mesh[1].pose[2]").offset + 64);

    expectFailure(runOnCache(cut), "Truncated cache array");
    Abc::IArchive archive = openArchive(archivePath());
    expectArchiveProperties(archive);
    // Unlike a mesh whose geometry is refused, "last" is present here: its object is created
    // before all its poses have been read, and it keeps the samples already written.
    ASSERT_EQ(childNames(archive.getTop()), (std::vector<std::string>{"first", "last"}));
    expectMeshMatchesScene(meshAt(archive, 0), first, scene.axisMode, 1, 1);
    expectMeshMatchesScene(meshAt(archive, 1), last, scene.axisMode, 2, 1);
}

// samplesWritten is the index of the first pose that gives a non-finite value, which is also the
// number of good samples before it. Damaged rest data spoils pose 0, hence 0.
struct NonFiniteCase {
    const char* what;
    void (*damage)(MeshScene&);
    std::size_t samplesWritten;
};

TEST_P(ExportRouteTest, NonFinitePointEndsTheExportAfterTheSamplesBefore) {
    // Element 13 of the 4x4 matrix is row 3, column 1, the y translation in Imath's layout. Poses
    // 0 and 1 are still written, so two samples are expected.
    const NonFiniteCase cases[] = {
        {"NaN rest point", [](MeshScene& m) { m.restPositions[1].y = kNaN; }, 0},
        {"NaN rest normal", [](MeshScene& m) { m.normals[2].z = static_cast<float>(kNaN); }, 0},
        {"+inf translation in pose 2", [](MeshScene& m) { m.poses[2].getValue()[13] = kInf; }, 2},
        // the points stay finite in float64; only the normals overflow
        {"normal overflows in pose 1",
         [](MeshScene& m) {
             // 1e10 fits a float, but 1e10 * 1e300 = 1e310 lies past the largest double, about
             // 1.8e308. Pose 0 is the identity and leaves the normal finite, so one sample is
             // written before the failure.
             m.normals[0] = Imath::V3f(1e10f, 0, 0);
             m.poses[1] = scalePose(1e300, 1, 1);
         },
         1},
    };
    for (const std::uint32_t axisMode : {1u, 2u}) {
        for (const NonFiniteCase& c : cases) {
            SCOPED_TRACE(std::string(c.what) + ", axisMode " + std::to_string(axisMode));
            CacheScene scene;
            scene.poseCount = 4;
            scene.axisMode = axisMode;
            MeshScene failing = triangleMesh("failing");
            // One material name gives one face set, the "material_0" looked for below.
            failing.materialNames = {"only"};
            failing.poses = {identityPose(), translationPose(0, 1, 0), translationPose(0, 2, 0),
                             translationPose(0, 3, 0)};
            // Must come after the poses are assigned, since the cases index poses[1] and poses[2].
            c.damage(failing);
            scene.meshes = {boxMesh("complete"), failing};

            expectFailure(runOnCache(buildCache(scene).bytes), "Non-finite exported point");
            Abc::IArchive archive = openArchive(archivePath());
            ASSERT_EQ(childNames(archive.getTop()),
                      (std::vector<std::string>{"complete", "failing"}));
            expectMeshMatchesScene(meshAt(archive, 0), scene.meshes[0], axisMode, 1, 1);
            if (c.samplesWritten > 0) {
                // The damaged scene can serve as the expectation because only the samples before
                // the bad one are compared.
                expectMeshMatchesScene(meshAt(archive, 1), failing, axisMode, c.samplesWritten, 1);
            } else {
                // the object and its face sets exist, without a sample
                const Abc::IObject object = archive.getTop().getChild("failing");
                ASSERT_TRUE(object.valid());
                EXPECT_EQ(childNames(object), std::vector<std::string>{"material_0"});
                EXPECT_EQ(
                    AbcGeom::IPolyMesh(object, Abc::kWrapExisting).getSchema().getNumSamples(), 0u);
            }
        }
    }
}

TEST_F(ArchiveTest, RefusedMeshNameFailsAtObjectCreationOnOneLine) {
    const std::pair<const char*, std::string> cases[] = {
        {"same name twice", "first"}, {"empty name", ""}, {"name with a slash", "a/b"}};
    for (const auto& [what, secondName] : cases) {
        SCOPED_TRACE(what);
        CacheScene scene;
        scene.poseCount = 2;
        MeshScene first = boxMesh("first");
        first.poses = {identityPose(), translationPose(0, 0, 1)};
        // A sound mesh after the refused one: its absence from the archive shows that the export
        // stops at the refusal.
        scene.meshes = {first, triangleMesh(secondName), triangleMesh("never")};

        const RunResult run = runOnCache(buildCache(scene).bytes);
        EXPECT_EQ(run.exitStatus, 1);
        EXPECT_EQ(run.out, "");
        // Guards the two checks below: on an empty string size() - 1 would wrap around and back()
        // would be undefined.
        ASSERT_GE(run.err.size(), 2u);
        // The first line break is also the last byte, so the text is a single line. The next check
        // settles that this byte is a line feed and not a carriage return.
        EXPECT_EQ(run.err.find_first_of("\r\n"), run.err.size() - 1) << run.err;
        EXPECT_EQ(run.err.back(), '\n');
        {
            // The enclosing braces destroy the reader before the export below writes to the same
            // path.
            Abc::IArchive archive = openArchive(archivePath());
            expectArchiveProperties(archive);
            ASSERT_EQ(childNames(archive.getTop()), std::vector<std::string>{"first"});
            expectMeshMatchesScene(meshAt(archive, 0), first, scene.axisMode, 2, 1);
        }

        // the same export in this process shows the library's own text
        std::string libraryText;
        try {
            qrv::exportCache(cachePath(), archivePath());
            ADD_FAILURE() << "the export did not fail";
        } catch (const std::exception& e) {
            libraryText = e.what();
        }
        // Without a line break in the library's text, the comparison below would prove nothing
        // about folding.
        EXPECT_NE(libraryText.find('\n'), std::string::npos)
            << "expected a multi-line library text";
        EXPECT_EQ(run.err, qrv::testing::foldLineBreaks(libraryText) + "\n");
    }
}

TEST_F(ArchiveTest, CompletionLineReportsThePoseCount) {
    struct Case {
        std::uint32_t fps;
        std::uint32_t poseCount;
        std::vector<std::size_t> samples;  // per mesh: 1 or poseCount
    };
    const Case cases[] = {{25, 100, {1, 1, 1}}, {120, 240, {1, 240}}, {1, 1, {1}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.poseCount) + " poses");
        CacheScene scene;
        scene.fps = c.fps;
        scene.poseCount = c.poseCount;
        for (std::size_t m = 0; m < c.samples.size(); ++m) {
            MeshScene mesh = m % 2 ? triangleMesh("mesh" + std::to_string(m))
                                   : boxMesh("mesh" + std::to_string(m));
            mesh.poses.clear();
            // Each pose differs from its neighbours, so a skipped or repeated sample shows up: s =
            // 4 turns by 0.04 and moves x to 1. A static mesh gets s = 0 alone.
            for (std::size_t s = 0; s < c.samples[m]; ++s) {
                mesh.poses.push_back(rotateZTranslatePose(0.01 * static_cast<double>(s),
                                                          0.25 * static_cast<double>(s), 0, -1));
            }
            scene.meshes.push_back(mesh);
        }
        const RunResult run = runOnCache(buildCache(scene).bytes);
        EXPECT_EQ(run.exitStatus, 0);
        EXPECT_EQ(run.err, "");
        // The line gives the pose count of the cache, not the samples of a mesh: the first case
        // has three static meshes and still reports 100 poses.
        EXPECT_EQ(run.out, "Alembic Ogawa export completed: " + std::to_string(c.samples.size()) +
                               " meshes, " + std::to_string(c.poseCount) + " poses at " +
                               std::to_string(c.fps) + " FPS.\n");

        Abc::IArchive archive = openArchive(archivePath());
        // An Alembic archive starts with a default time sampling at index 0, one second per sample
        // from time 0. At 1 FPS the export's sampling equals it and no second one is added; other
        // rates get index 1.
        const std::uint32_t samplingIndex = c.fps == 1 ? 0 : 1;
        ASSERT_EQ(archive.getTop().getNumChildren(), c.samples.size());
        for (std::size_t m = 0; m < c.samples.size(); ++m) {
            expectMeshMatchesScene(meshAt(archive, m), scene.meshes[m], scene.axisMode,
                                   c.samples[m], samplingIndex);
        }
    }
}

// The same-file guard: every spelling of the cache, and every link to it, is
// refused before the archive is created.
TEST_F(ArchiveTest, OutputThatReachesTheCacheIsRefused) {
    CacheScene scene;
    scene.meshes = {boxMesh("box")};
    const std::string bytes = buildCache(scene).bytes;
    // The last component of the scratch path, needed to leave the directory through ".." and enter
    // it again by name.
    const std::string dirName = dir_.path().substr(dir_.path().rfind('/') + 1);
    struct Case {
        const char* what;
        std::string output;
        const char* link;  // "hard", "symbolic" or nullptr
    };
    const Case cases[] = {
        {"the same path", cachePath(), nullptr},
        {"with a ./ inside", dir_.path() + "/./cache.bin", nullptr},
        {"with a double slash", dir_.path() + "//cache.bin", nullptr},
        {"through the parent", dir_.path() + "/../" + dirName + "/cache.bin", nullptr},
        {"a hard link", dir_.file("hard.abc"), "hard"},
        {"a symbolic link", dir_.file("soft.abc"), "symbolic"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        writeFile(cachePath(), bytes);
        if (c.link && std::string(c.link) == "hard") {
            ASSERT_EQ(::link(cachePath().c_str(), c.output.c_str()), 0);
        } else if (c.link) {
            ASSERT_EQ(::symlink(cachePath().c_str(), c.output.c_str()), 0);
        }
        // Taken after the link is made, so the later comparison shows that the refused run neither
        // added a file nor removed the link.
        const std::vector<std::string> before = directoryEntries(dir_.path());

        expectFailure(runExporter({cachePath(), c.output}),
                      "Output archive would overwrite the animation cache");
        EXPECT_EQ(readFile(cachePath()), bytes);
        EXPECT_EQ(directoryEntries(dir_.path()), before);
        if (c.link) {
            EXPECT_EQ(::unlink(c.output.c_str()), 0);
        }
    }
}

TEST_F(ArchiveTest, RejectedHeaderLeavesTheOutputPathAlone) {
    // Starts from a valid scene with one mesh, so the changed field is the only cause of the
    // refusal.
    const auto withScene = [](void (*change)(CacheScene&)) {
        CacheScene scene;
        scene.meshes = {boxMesh("box")};
        change(scene);
        return buildCache(scene).bytes;
    };
    const std::pair<std::string, const char*> cases[] = {
        {withScene([](CacheScene& s) { s.magic = "QRVABC12"; }), "Invalid QRV animation cache"},
        {withScene([](CacheScene& s) { s.fps = 0; }), "Invalid animation cache dimensions"},
        {withScene([](CacheScene& s) { s.fps = 241; }), "Invalid animation cache dimensions"},
        {withScene([](CacheScene& s) { s.axisMode = 3; }), "Invalid animation cache dimensions"},
        {withScene([](CacheScene&) {}).substr(0, 20), "Truncated animation cache"},
    };
    const std::string precious = "an existing file\nthat must keep its bytes\n";
    for (const auto& [bytes, message] : cases) {
        // Each header runs without an output file and then with one. The unlink at the end of the
        // second round restores the empty state for the next header.
        for (const bool existing : {false, true}) {
            SCOPED_TRACE(std::string(message) + (existing ? ", output exists" : ", no output"));
            if (existing) {
                writeFile(archivePath(), precious);
            }
            expectFailure(runOnCache(bytes), message);
            if (existing) {
                EXPECT_EQ(readFile(archivePath()), precious);
                EXPECT_EQ(::unlink(archivePath().c_str()), 0);
            } else {
                EXPECT_FALSE(fileExists(archivePath()));
            }
            // The cache alone remains, so no partial or temporary file was left beside the output
            // path either.
            EXPECT_EQ(directoryEntries(dir_.path()), std::vector<std::string>{"cache.bin"});
        }
    }
}

// Runs every TEST_P above once per route. GoogleTest needs the names from routeName to be unique
// and free of punctuation.
INSTANTIATE_TEST_SUITE_P(Routes, ExportRouteTest, ::testing::ValuesIn(kAllRoutes),
                         [](const auto& test) { return routeName(test.param); });

}  // namespace
}  // namespace qrv::testing
