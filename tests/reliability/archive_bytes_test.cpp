// The archive goes to disk through the exporter's own buffered stream; its bytes
// must be exactly those that Alembic's own file writer produces for the same
// objects and samples, whether the archive fits in the write buffer or not.
#include <cstddef>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include <Alembic/AbcCoreOgawa/All.h>
#include <Alembic/AbcGeom/All.h>
#include <gtest/gtest.h>

#include "archive/archive_file.h"
#include "cache_builder.h"
#include "export_runs.h"
#include "reference_mesh.h"
#include "reliability_support.h"
#include "test_files.h"

namespace qrv::testing {

using namespace builder;

namespace {

namespace Abc = Alembic::Abc;
namespace AbcA = Alembic::AbcCoreAbstract;
namespace AbcGeom = Alembic::AbcGeom;

// The archive that the export of `scene` must produce, written through
// Alembic's path-based Ogawa writer, which derives each sample's self bounds
// from its points itself.
void writeWithAlembic(const std::string& path, const CacheScene& scene) {
    Abc::OArchive archive(Alembic::AbcCoreOgawa::WriteArchive(), path);
    const std::uint32_t sampling =
        archive.addTimeSampling(AbcA::TimeSampling(1.0 / static_cast<double>(scene.fps), 0.0));
    Abc::OStringProperty writer(archive.getTop().getProperties(), "qrv_writer");
    writer.set("Quorvane 1.3 / Alembic 1.8.8");
    Abc::OStringProperty units(archive.getTop().getProperties(), "qrv_units");
    units.set("meters");
    for (const MeshScene& mesh : scene.meshes) {
        AbcGeom::OPolyMesh object(archive.getTop(), mesh.name, sampling);
        AbcGeom::OPolyMeshSchema& schema = object.getSchema();
        for (std::uint32_t k = 0; k < mesh.materialNames.size(); ++k) {
            std::vector<std::int32_t> faces;
            for (std::size_t f = 0; f < mesh.faceMaterialIds.size(); ++f) {
                if (mesh.faceMaterialIds[f] == k) {
                    faces.push_back(static_cast<std::int32_t>(f));
                }
            }
            const std::string name = "material_" + std::to_string(k);
            AbcGeom::OFaceSet faceSet = schema.createFaceSet(name);
            faceSet.getSchema().set(AbcGeom::OFaceSetSchema::Sample(Abc::Int32ArraySample(faces)));
            Abc::OStringProperty materialName(schema.getUserProperties(), name + "_name");
            materialName.set(mesh.materialNames[k]);
        }
        for (const PoseMatrix& pose : mesh.poses) {
            const std::vector<Imath::V3f> points =
                reference::posedPoints(mesh, pose, scene.axisMode);
            const std::vector<Imath::V3f> normals =
                reference::posedNormals(mesh, pose, scene.axisMode);
            AbcGeom::OPolyMeshSchema::Sample sample(Abc::P3fArraySample(points),
                                                    Abc::Int32ArraySample(mesh.faceIndices),
                                                    Abc::Int32ArraySample(mesh.faceCounts));
            sample.setUVs(AbcGeom::OV2fGeomParam::Sample(Abc::V2fArraySample(mesh.uvs),
                                                         AbcGeom::kFacevaryingScope));
            sample.setNormals(AbcGeom::ON3fGeomParam::Sample(Abc::N3fArraySample(normals),
                                                             AbcGeom::kFacevaryingScope));
            schema.set(sample);
        }
    }
}

// An animated box with a polygon in no group, a static grid with a group that
// no polygon uses, and an animated triangle without groups.
CacheScene smallScene() {
    CacheScene scene;
    scene.fps = 30;
    scene.poseCount = 3;
    MeshScene crate = boxMesh("crate");
    crate.faceMaterialIds[5] = 7;
    crate.poses = {identityPose(), translationPose(0.5, 1, -2), translationPose(3, 0.25, 4)};
    MeshScene floor = gridMesh("floor", 4, 3);
    floor.materialNames.push_back("unused");
    floor.poses = {translationPose(-2, -1.5, 0)};
    MeshScene marker = triangleMesh("marker");
    marker.poses = {translationPose(1, 1, 1), translationPose(2, 2, 2), translationPose(4, 4, 4)};
    scene.meshes = {crate, floor, marker};
    return scene;
}

// Arrays large enough to bypass the write buffer, in an archive
// several times its size.
CacheScene largeScene() {
    CacheScene scene;
    scene.fps = 24;
    scene.poseCount = 2;
    MeshScene terrain = gridMesh("terrain", 150, 150);
    terrain.poses = {identityPose(), translationPose(0, 0, 8)};
    MeshScene marker = triangleMesh("marker");
    scene.meshes = {terrain, marker};
    return scene;
}

// Flat grids whose coordinates are zeros of both signs at the extremes of
// their bounds: a pose whose off-diagonal elements and translation are -0.0
// keeps each rest zero's sign, the y-up mapping flips the sign of y, and the
// bounds must keep the sign of the first zero in vertex order.
CacheScene signedZeroScene() {
    CacheScene scene;
    scene.fps = 24;
    scene.poseCount = 3;
    scene.axisMode = 1;
    const PoseMatrix keepsSigns(1, -0.0, -0.0, 0, -0.0, 1, -0.0, 0, -0.0, -0.0, 1, 0, -0.0, -0.0,
                                -0.0, 1);
    MeshScene sheet = gridMesh("sheet", 9, 9);
    for (std::size_t i = 0; i < sheet.restPositions.size(); ++i) {
        Imath::V3d& p = sheet.restPositions[i];
        p.x -= 9;                       // x from -9 up to a zero
        p.z = i % 3 == 1 ? -0.0 : 0.0;  // flat, both zeros
        if (p.x == 0 && i % 2 == 0) {
            p.x = -0.0;
        }
    }
    sheet.poses = {keepsSigns, identityPose(), scalePose(-1, 1, -1)};
    // The pass keeps the lowest and highest value of each of its lanes: here
    // the first zeros (point 63) sit in the last lane of a block, and zeros of
    // the other sign (points 64 and 130) in the first lane of the next ones.
    MeshScene edge = gridMesh("edge", 70, 1);
    for (std::size_t i = 0; i < edge.restPositions.size(); ++i) {
        const double rising = 1.0 + static_cast<double>(i);
        const bool first = i == 63;
        const bool later = i == 64 || i == 130;
        edge.restPositions[i] = Imath::V3d(first   ? -0.0
                                           : later ? 0.0
                                                   : rising,  // low x
                                           first   ? 0.0
                                           : later ? -0.0
                                                   : rising,  // high -y
                                           first   ? 0.0
                                           : later ? -0.0
                                                   : rising);  // low z
    }
    edge.poses = {keepsSigns, keepsSigns, keepsSigns};
    scene.meshes = {sheet, edge};
    return scene;
}

std::string firstDifference(const std::string& a, const std::string& b) {
    std::size_t i = 0;
    while (i < a.size() && i < b.size() && a[i] == b[i]) {
        ++i;
    }
    return "sizes " + std::to_string(a.size()) + " and " + std::to_string(b.size()) +
           ", first difference at offset " + std::to_string(i);
}

TEST(ArchiveBytes, IdenticalToAlembicsOwnFileWriter) {
    const struct {
        const char* what;
        CacheScene scene;
        bool largerThanBuffer;
    } cases[] = {
        {"small scene", smallScene(), false},
        {"archive larger than the write buffer", largeScene(), true},
        {"zeros of both signs at the extremes of the bounds", signedZeroScene(), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ScratchDir dir;
        writeFile(dir.file("cache.bin"), buildCache(c.scene).bytes);
        const RunResult run = runExporter({dir.file("cache.bin"), dir.file("exported.abc")});
        ASSERT_EQ(run.exitStatus, 0) << run.err;
        writeWithAlembic(dir.file("reference.abc"), c.scene);

        const std::string exported = readFile(dir.file("exported.abc"));
        const std::string reference = readFile(dir.file("reference.abc"));
        EXPECT_EQ(exported.size() > 2 * ArchiveFile::kBufferBytes, c.largerThanBuffer);
        EXPECT_TRUE(exported == reference) << firstDifference(exported, reference);
    }
}

// Posing sample s + 1 while sample s is written changes nothing in the file,
// whatever the timing: the same bytes from the executable (which, when it may
// use two processors, times a mesh this large on both routes and then takes
// the one that cost less), from one thread, from repeated runs with the
// worker, and from switching between the two from sample to sample. The
// terrain tilts back and forth, so its normals change in every sample; the
// turntable turns about its normals, so they repeat.
TEST(ArchiveBytes, SameWhetherSamplesArePosedBetweenOrDuringWrites) {
    CacheScene scene;
    scene.fps = 24;
    scene.poseCount = 10;
    scene.axisMode = 1;
    MeshScene terrain = gridMesh("terrain", 100, 100);
    MeshScene turntable = gridMesh("turntable", 100, 100);
    MeshScene marker = triangleMesh("marker");
    terrain.poses.clear();
    turntable.poses.clear();
    marker.poses.clear();
    for (std::uint32_t s = 0; s < scene.poseCount; ++s) {
        PoseMatrix tilted = rotateZTranslatePose(0.3 * s, s, -0.5 * s, 0.25);
        tilted[2][0] = 0.05 * (s % 3);
        terrain.poses.push_back(tilted);
        turntable.poses.push_back(rotateZTranslatePose(0.2 * s, 0, 0, 0));
        marker.poses.push_back(translationPose(0, 0, s));
    }
    scene.meshes = {terrain, boxMesh("still"), turntable, marker};
    ScratchDir dir;
    writeFile(dir.file("cache.bin"), buildCache(scene).bytes);
    const RunResult run = runExporter({dir.file("cache.bin"), dir.file("executable.abc")});
    ASSERT_EQ(run.exitStatus, 0) << run.err;
    const std::string expected = readFile(dir.file("executable.abc"));
    for (const Posing posing : {Posing::kInLine, Posing::kOnSecondThread, Posing::kOnSecondThread,
                                Posing::kOnSecondThread, Posing::kByTurns, Posing::kByTurns}) {
        const RunResult inProcess =
            exportInThisProcess(dir.file("cache.bin"), dir.file("in_process.abc"), posing);
        ASSERT_EQ(inProcess.exitStatus, 0) << inProcess.err;
        const std::string bytes = readFile(dir.file("in_process.abc"));
        EXPECT_TRUE(bytes == expected) << firstDifference(bytes, expected);
    }
}

// After a mesh's first sample the export leaves out what did not change: the
// topology and the UVs always, everything when the pose repeats bit for bit,
// the normals when only the translation changed or when they pose to the
// previous sample's bits. The library repeats the previous sample's arrays,
// which must give the bytes of full samples, in every route, also for what a
// failure leaves.
TEST(ArchiveBytes, SameAsFullSamplesWhateverRepeats) {
    const PoseMatrix a = rotateZTranslatePose(0.3, 1, 2, 3);
    const PoseMatrix b = rotateZTranslatePose(1.1, -1, 0.5, 2);
    const PoseMatrix keepsSigns(1, -0.0, -0.0, 0, -0.0, 1, -0.0, 0, -0.0, -0.0, 1, 0, -0.0, -0.0,
                                -0.0, 1);
    PoseMatrix aUnusedChanged = a;  // differs in the fourth column alone
    aUnusedChanged[0][3] = 5;
    aUnusedChanged[3][3] = 2;
    PoseMatrix signsMoved = keepsSigns;  // the same but for the translation's signs
    signsMoved[3][0] = 0.0;
    signsMoved[3][1] = 0.0;
    signsMoved[3][2] = 0.0;
    PoseMatrix nonFinite = a;
    nonFinite[3][0] = std::numeric_limits<double>::infinity();
    // a normal (0, 0, 1) poses to x = (-1 * 0 + -0 * 0) + m8 * 1, a zero
    // with the sign of m8's
    PoseMatrix zeroBelow = scalePose(-1, 1, 1);
    zeroBelow[1][0] = -0.0;
    zeroBelow[2][0] = -0.0;
    PoseMatrix zeroAbove = zeroBelow;
    zeroAbove[2][0] = 0.0;

    const MeshScene box = boxMesh("box", 2.0);
    const MeshScene flat = gridMesh("flat", 6, 4);  // in the xy plane: bounds without volume
    MeshScene zeros = gridMesh("zeros", 6, 4);
    for (Imath::V3d& p : zeros.restPositions) {
        p.x -= 6;  // the highest x is a zero
    }
    const struct {
        const char* what;
        MeshScene mesh;
        std::vector<PoseMatrix> poses;
        std::size_t truncateInPose = 0;  // when not 0: the cache ends inside pose [this]
        const char* failure = nullptr;
        std::size_t samplesLeft = 0;  // of a failing mesh
    } cases[] = {
        {"all poses equal", box, {a, a, a, a}},
        {"A A B B A", box, {a, a, b, b, a}},
        {"translation only",
         box,
         {translationPose(1, 2, 3), translationPose(1, 2, 3.5), translationPose(-1, 2, 3.5),
          translationPose(1, 2, 3)}},
        {"rotation only",
         box,
         {rotateZTranslatePose(0.1, 1, 1, 1), rotateZTranslatePose(0.2, 1, 1, 1),
          rotateZTranslatePose(0.3, 1, 1, 1), rotateZTranslatePose(0.3, 1, 1, 1)}},
        {"the fourth column alone changes", box, {a, aUnusedChanged, a}},
        {"flat mesh at rest", flat, {identityPose(), identityPose(), identityPose()}},
        {"flat mesh translated",
         flat,
         {translationPose(0, 0, 1), translationPose(1, 0, 1), translationPose(1, 1, 1)}},
        {"flat mesh rotated",
         flat,
         {rotateZTranslatePose(0.5, 0, 0, 0), rotateZTranslatePose(1.5, 0, 0, 0),
          rotateZTranslatePose(1.5, 0, 0, 0)}},
        // a turn about the normal poses the normals to the bits they had
        {"flat mesh turning about its normal, between moves, repeats and flips",
         flat,
         {rotateZTranslatePose(0.5, 0, 0, 0), rotateZTranslatePose(0.5, 1, 0, 0),
          rotateZTranslatePose(1.5, 1, 0, 0), rotateZTranslatePose(1.5, 1, 0, 0),
          scalePose(1, 1, -1), rotateZTranslatePose(2.5, 0, 0, 0),
          rotateZTranslatePose(3.0, 0, 0, 0)}},
        {"flat mesh whose normals differ in a zero's sign alone",
         flat,
         {zeroBelow, zeroAbove, zeroAbove, zeroBelow, zeroBelow}},
        {"signed zeros in the bounds, translated by zeros of the other sign",
         zeros,
         {keepsSigns, signsMoved, keepsSigns, keepsSigns, identityPose(), scalePose(-1, 1, -1)}},
        {"one sample", box, {b}},
        {"a non-finite pose after a run of repeats",
         box,
         {a, a, a, nonFinite, a},
         0,
         "Non-finite exported point",
         3},
        {"a cache that ends inside a repeated pose",
         box,
         {a, a, a, a, a},
         3,
         "Truncated cache array",
         3},
    };
    for (const std::uint32_t axisMode : {1U, 2U}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(c.what) + ", axis mode " + std::to_string(axisMode));
            CacheScene scene;
            scene.poseCount = static_cast<std::uint32_t>(c.poses.size());
            scene.axisMode = axisMode;
            scene.meshes = {c.mesh};
            scene.meshes[0].poses = c.poses;
            const BuiltCache built = buildCache(scene);
            std::string bytes = built.bytes;
            if (c.truncateInPose != 0) {
                const Field& pose =
                    built.field("mesh[0].pose[" + std::to_string(c.truncateInPose) + "]");
                bytes.resize(pose.offset + pose.size / 2);
            }
            // what an export handing over full samples leaves
            CacheScene written = scene;
            if (c.failure != nullptr) {
                written.meshes[0].poses.resize(c.samplesLeft);
            }
            ScratchDir dir;
            writeFile(dir.file("cache.bin"), bytes);
            writeWithAlembic(dir.file("reference.abc"), written);
            const std::string reference = readFile(dir.file("reference.abc"));
            for (const ExportRoute route : kAllRoutes) {
                SCOPED_TRACE(routeName(route));
                const RunResult run =
                    runExport(route, dir.file("cache.bin"), dir.file("exported.abc"));
                if (c.failure == nullptr) {
                    ASSERT_EQ(run.exitStatus, 0) << run.err;
                } else {
                    ASSERT_EQ(run.exitStatus, 1);
                    EXPECT_EQ(run.err, std::string(c.failure) + "\n");
                }
                const std::string exported = readFile(dir.file("exported.abc"));
                EXPECT_TRUE(exported == reference) << firstDifference(exported, reference);
            }
        }
    }
}

}  // namespace
}  // namespace qrv::testing
