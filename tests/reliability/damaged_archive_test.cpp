// Inspection of damaged archives. The stock archive library crashed on damage
// that passes its own validity test; with the project's patches it raises its
// own error there, a crash that remains ends the reading child, and bytes that
// no longer match their stored digest are damage too: each run still ends with
// one line and status 1, after the part of the summary the child got out.
#include <cstddef>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cache_builder.h"
#include "reliability_support.h"
#include "test_files.h"

namespace qrv::testing {

using namespace builder;

namespace {

constexpr char kDamaged[] = "Alembic archive is damaged and could not be read\n";

std::string fixture(const std::string& name) {
    return std::string(QRV_SOURCE_DIR) + "/tests/fixtures/" + name;
}

// The stock library crashed here, reading the second mesh's positions through
// a null pointer.
TEST(DamagedArchive, DamageInSecondMeshLeavesTheFirstEntry) {
    const RunResult run = runExporter({"--inspect", fixture("damaged-second-mesh.abc")});
    EXPECT_EQ(run.exitStatus, 1);
    EXPECT_EQ(run.out,
              "{\"meshes\":[{\"name\":\"a\",\"samples\":2,\"first_sum\":[1,1,0],\"vertices\":3,"
              "\"faces\":1,\"last_sum\":[4,1,0],\"uvs\":true},{\"name\":\"b\",\"samples\":1");
    EXPECT_EQ(run.err,
              "IPolyMeshSchema::get() ERROR: EXCEPTION: IArrayProperty::get() ERROR: EXCEPTION: "
              "Read invalid: Array sample data not stored.\n");
}

TEST(DamagedArchive, LibraryErrorBeforeTheCrashIsReportedAsItself) {
    const RunResult run = runExporter({"--inspect", fixture("damaged-mesh.abc")});
    EXPECT_EQ(run.exitStatus, 1);
    EXPECT_EQ(run.out, "{\"meshes\":[{\"name\":\"emptyMesh\",\"samples\":0");
    EXPECT_TRUE(isOneLine(run.err)) << run.err;
    EXPECT_NE(run.err, kDamaged);
}

// Two single-triangle meshes, the first animated over two poses.
CacheScene twoTriangles() {
    CacheScene scene;
    scene.poseCount = 2;
    MeshScene a = triangleMesh("a");
    a.poses = {identityPose(), translationPose(1, 0, 0)};
    scene.meshes = {a, triangleMesh("b")};
    return scene;
}

// Every damaged variant must end as a normal run: status 0 with one whole
// summary line, or status 1 with one line on standard error and the start of a
// summary line on standard output. Some of them must be found damaged.
TEST(ArchiveDamageSweep, FlippedHighBitAcrossTheArchive) {
    ScratchDir dir;
    writeFile(dir.file("cache.bin"), buildCache(twoTriangles()).bytes);
    const RunResult exported = runExporter({dir.file("cache.bin"), dir.file("intact.abc")});
    ASSERT_EQ(exported.exitStatus, 0) << exported.err;
    const std::string intact = readFile(dir.file("intact.abc"));
    // the shape test itself, on the summary of the intact archive
    const RunResult summary = runExporter({"--inspect", dir.file("intact.abc")});
    ASSERT_EQ(summary.exitStatus, 0) << summary.err;
    ASSERT_EQ(summaryShape(summary.out), SummaryShape::kWholeLine) << summary.out;
    ASSERT_EQ(summaryShape(summary.out.substr(0, summary.out.size() / 2)), SummaryShape::kCutOff);
    ASSERT_EQ(summaryShape(summary.out + "{"), SummaryShape::kMalformed);
    ASSERT_EQ(summaryShape(summary.out.substr(0, 50) + "}"), SummaryShape::kMalformed);

    // about 800 variants spread evenly over the whole file; the offset within
    // each stride turns, so no byte position of the 8-byte fields is left out
    const std::size_t stride = (intact.size() + 799) / 800;
    std::vector<std::size_t> offsets;
    std::vector<Launch> launches;
    for (std::size_t k = 0; k * stride + k % stride < intact.size(); ++k) {
        const std::size_t offset = k * stride + k % stride;
        std::string damaged = intact;
        damaged[offset] = static_cast<char>(damaged[offset] ^ 0x80);
        const std::string path = dir.file("damaged" + std::to_string(offset) + ".abc");
        writeFile(path, damaged);
        offsets.push_back(offset);
        launches.push_back(exporterLaunch({"--inspect", path}));
    }
    const std::vector<RunResult> runs = launch::runAll(launches, parallelRuns());

    std::size_t damaged = 0;
    std::vector<std::string> departures;
    for (std::size_t i = 0; i < runs.size(); ++i) {
        const RunResult& run = runs[i];
        const SummaryShape shape = summaryShape(run.out);
        const bool normal =
            (run.exitStatus == 0 && shape == SummaryShape::kWholeLine && run.err.empty()) ||
            (run.exitStatus == 1 && shape == SummaryShape::kCutOff && isOneLine(run.err));
        if (!normal) {
            departures.push_back("byte " + std::to_string(offsets[i]) + ": status " +
                                 std::to_string(run.exitStatus) + ", " + describe(shape) +
                                 " on standard output, standard error \"" + run.err + "\"");
        }
        if (run.err == kDamaged) {
            ++damaged;
        }
    }
    EXPECT_TRUE(departures.empty())
        << departures.size() << " of " << runs.size()
        << " variants ended abnormally, the first: " << departures.front();
    EXPECT_GE(damaged, 1u) << "no variant was found damaged";
    RecordProperty("variants", static_cast<int>(runs.size()));
    RecordProperty("damaged", static_cast<int>(damaged));
}

}  // namespace
}  // namespace qrv::testing
