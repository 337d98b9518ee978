// The archive goes to disk through the exporter's own buffered stream; its bytes
// must be exactly those that Alembic's own file writer produces for the same
// objects and samples, whether the archive fits in the write buffer or not.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include <Alembic/AbcCoreOgawa/All.h>
#include <Alembic/AbcGeom/All.h>
#include <gtest/gtest.h>

#include "archive/archive_file.h"
#include "cache_builder.h"
#include "reliability_support.h"
#include "test_files.h"

namespace qrv::testing {

using namespace builder;

namespace {

namespace Abc = Alembic::Abc;
namespace AbcA = Alembic::AbcCoreAbstract;
namespace AbcGeom = Alembic::AbcGeom;

bool isTranslation(const PoseMatrix& pose) {
    for (std::size_t i = 0; i < 12; ++i) {
        const double diagonal = (i % 5 == 0) ? 1.0 : 0.0;
        if (pose.getValue()[i] != diagonal) {
            return false;
        }
    }
    return true;
}

// Under a translation every other term of the pose product is an exact zero,
// so a posed point is its rest point plus the translation, rounded once.
std::vector<Imath::V3f> translatedPoints(const MeshScene& mesh, const PoseMatrix& pose) {
    std::vector<Imath::V3f> points;
    for (const Imath::V3d& p : mesh.restPositions) {
        points.emplace_back(static_cast<float>(p.x + pose.getValue()[12]),
                            static_cast<float>(p.y + pose.getValue()[13]),
                            static_cast<float>(p.z + pose.getValue()[14]));
    }
    return points;
}

// The archive that the export of `scene` must produce, written through
// Alembic's path-based Ogawa writer. Unit axis normals come out of the posing
// unchanged, and axis mode 2 keeps the axes.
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
            ASSERT_TRUE(isTranslation(pose));
            const std::vector<Imath::V3f> points = translatedPoints(mesh, pose);
            AbcGeom::OPolyMeshSchema::Sample sample(Abc::P3fArraySample(points),
                                                    Abc::Int32ArraySample(mesh.faceIndices),
                                                    Abc::Int32ArraySample(mesh.faceCounts));
            sample.setUVs(AbcGeom::OV2fGeomParam::Sample(Abc::V2fArraySample(mesh.uvs),
                                                         AbcGeom::kFacevaryingScope));
            sample.setNormals(AbcGeom::ON3fGeomParam::Sample(Abc::N3fArraySample(mesh.normals),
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

}  // namespace
}  // namespace qrv::testing
