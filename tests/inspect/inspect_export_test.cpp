// Export, then inspect: the summary of an exported cache against values worked
// out here from the cache's own contents.
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <sstream>
#include <string>

#include <Alembic/Abc/All.h>
#include <Alembic/AbcCoreOgawa/All.h>
#include <gtest/gtest.h>

#include "cache_builder.h"
#include "reference_pose.h"
#include "sample_scene.h"
#include "test_files.h"

namespace {

using qrv::PoseMatrix;
using qrv::builder::buildCache;
using qrv::builder::CacheScene;
using qrv::builder::identityPose;
using qrv::builder::MeshScene;
using qrv::builder::triangleMesh;
using qrv::builder::writeFile;
using qrv::testing::runExporter;
using qrv::testing::RunResult;
using qrv::testing::ScratchDir;

// Writes the cache, exports it and returns the inspection of the result.
RunResult exportAndInspect(const CacheScene& scene) {
    ScratchDir dir;
    writeFile(dir.file("cache.bin"), buildCache(scene).bytes);
    const RunResult exported = runExporter({dir.file("cache.bin"), dir.file("out.abc")});
    EXPECT_EQ(exported.exitStatus, 0) << exported.err;
    return runExporter({"--inspect", dir.file("out.abc")});
}

// A rest point posed as the independent reference poses it.
Imath::V3f posedPoint(const Imath::V3d& p, const PoseMatrix& pose, std::uint32_t axisMode) {
    const auto v = qrv::testing::reference::posePoint(pose.getValue(), p.x, p.y, p.z, axisMode);
    EXPECT_TRUE(v.has_value());
    return v ? Imath::V3f((*v)[0], (*v)[1], (*v)[2]) : Imath::V3f();
}

std::string sumsText(const MeshScene& mesh, const PoseMatrix& pose, std::uint32_t axisMode) {
    float sx = 0.0f;
    float sy = 0.0f;
    float sz = 0.0f;
    for (const Imath::V3d& rest : mesh.restPositions) {
        const Imath::V3f p = posedPoint(rest, pose, axisMode);
        sx += p.x;
        sy += p.y;
        sz += p.z;
    }
    std::ostringstream text;
    text << '[' << static_cast<double>(sx) << ',' << static_cast<double>(sy) << ','
         << static_cast<double>(sz) << ']';
    return text.str();
}

std::string expectedSummary(const CacheScene& scene) {
    std::string line = "{\"meshes\":[";
    for (std::size_t m = 0; m < scene.meshes.size(); ++m) {
        const MeshScene& mesh = scene.meshes[m];
        line += (m ? "," : "");
        line += "{\"name\":\"" + mesh.name + "\",\"samples\":" + std::to_string(mesh.poses.size()) +
                ",\"first_sum\":" + sumsText(mesh, mesh.poses.front(), scene.axisMode) +
                ",\"vertices\":" + std::to_string(mesh.restPositions.size()) +
                ",\"faces\":" + std::to_string(mesh.faceCounts.size()) +
                ",\"last_sum\":" + sumsText(mesh, mesh.poses.back(), scene.axisMode) +
                ",\"uvs\":true}";
    }
    return line + "]}\n";
}

TEST(InspectExport, BundledSampleMatchesItsCache) {
    const CacheScene scene = qrv::builder::sampleScene();
    // the turning box tells its last sample from its first and from the ones between
    const MeshScene& box = scene.meshes.front();
    ASSERT_EQ(box.poses.size(), 48u);
    ASSERT_NE(sumsText(box, box.poses.back(), scene.axisMode),
              sumsText(box, box.poses.front(), scene.axisMode));
    ASSERT_NE(sumsText(box, box.poses.back(), scene.axisMode),
              sumsText(box, box.poses[24], scene.axisMode));

    const RunResult run = exportAndInspect(scene);
    EXPECT_EQ(run.exitStatus, 0) << run.err;
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(run.out, expectedSummary(scene));
}

struct OverflowCase {
    const char* label;
    std::uint32_t axisMode;
    std::size_t vertex;
    Imath::V3d rest;
    const char* sums;
};

// A posed point beyond the float32 range is stored as an infinity, and a sum
// that is not finite is written as null.
TEST(InspectExport, InfiniteSumIsNull) {
    const OverflowCase cases[] = {
        {"x beyond range", qrv::kAxisModeKeep, 1, {1e39, 0, 0}, "[null,1,0]"},
        {"negative x beyond range", qrv::kAxisModeKeep, 1, {-1e39, 0, 0}, "[null,1,0]"},
        // y-up maps -y to z
        {"y beyond range, y-up", qrv::kAxisModeYUp, 2, {0, -1e39, 0}, "[1,0,null]"},
    };
    for (const OverflowCase& c : cases) {
        SCOPED_TRACE(c.label);
        CacheScene scene;
        scene.axisMode = c.axisMode;
        MeshScene triangle = triangleMesh("tri");
        triangle.restPositions[c.vertex] = c.rest;
        triangle.poses = {identityPose()};
        scene.meshes = {triangle};
        const RunResult run = exportAndInspect(scene);
        EXPECT_EQ(run.exitStatus, 0) << run.err;
        EXPECT_EQ(run.out,
                  std::string("{\"meshes\":[{\"name\":\"tri\",\"samples\":1,\"first_sum\":") +
                      c.sums + ",\"vertices\":3,\"faces\":1,\"last_sum\":" + c.sums +
                      ",\"uvs\":true}]}\n");
    }
}

// Names are kept byte for byte in the archive; the summary, which must be
// UTF-8, shows each ill-formed part as U+FFFD.
TEST(InspectExport, NameThatIsNotUtf8IsReplacedOnlyInTheSummary) {
    const std::string name = "\xFF\xFE mesh \xED\xA0\x80 \xC3\xBC";
    CacheScene scene;
    scene.meshes = {triangleMesh(name)};
    ScratchDir dir;
    writeFile(dir.file("cache.bin"), buildCache(scene).bytes);
    ASSERT_EQ(runExporter({dir.file("cache.bin"), dir.file("out.abc")}).exitStatus, 0);

    const RunResult run = runExporter({"--inspect", dir.file("out.abc")});
    EXPECT_EQ(run.exitStatus, 0) << run.err;
    const std::string replaced =
        "\xEF\xBF\xBD\xEF\xBF\xBD mesh \xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD \xC3\xBC";
    CacheScene shown = scene;
    shown.meshes[0].name = replaced;
    EXPECT_EQ(run.out, expectedSummary(shown));

    Alembic::Abc::IArchive archive(Alembic::AbcCoreOgawa::ReadArchive(), dir.file("out.abc"));
    EXPECT_EQ(archive.getTop().getChildHeader(0).getName(), name);
}

}  // namespace
