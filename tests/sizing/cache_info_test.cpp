// qrv_cache_info as a user runs it: one line for each cache, in the order
// given, with the cache's header, its largest mesh, its names' bytes, its mesh
// samples counted by what they hand the archive (as the export counts them)
// and the memory model's need; the export's own message for a cache that the
// export refuses, after the lines of the caches before it.
#include <sys/stat.h>

#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cache_builder.h"
#include "sizing/cache_survey.h"
#include "sizing/memory_model.h"
#include "test_files.h"

namespace qrv::testing {
namespace {

using namespace builder;

// Two meshes: a grid whose poses repeat, move, turn and repeat again, and a
// box of three material groups (one sample), which has the larger record.
CacheScene twoMeshes() {
    CacheScene scene;
    scene.fps = 30;
    scene.poseCount = 5;
    scene.axisMode = 1;
    MeshScene grid = gridMesh("grid", 2, 2);
    const PoseMatrix turned = rotateZTranslatePose(0.25, 1, 0, 0);
    grid.poses = {identityPose(), identityPose(), translationPose(1, 0, 0), turned, turned};
    MeshScene box = boxMesh("a box");
    box.materialNames = {"red", "green", "blue"};
    box.poses = {scalePose(2, 2, 2)};
    scene.meshes = {grid, box};
    return scene;
}

std::string needJson(const char* key, const ExportNeed& need) {
    return ",\"" + std::string(key) +
           "\":{\"peak_resident_bytes\":" + std::to_string(need.peakResident) +
           ",\"memory_limit_bytes\":" + std::to_string(need.memoryLimit) +
           ",\"address_space_limit_bytes\":" + std::to_string(need.addressSpace) + "}";
}

// What the model needs for the cache at `path`, as the line writes it.
std::string needsOf(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    const CacheSurvey survey = surveyCache(file);
    return needJson("one_processor", exportNeed(survey, 1)) +
           needJson("two_processors", exportNeed(survey, 2));
}

TEST(CacheInfo, OneLineForEachCacheInTheOrderGiven) {
    ScratchDir dir;
    const std::string first = dir.file("two meshes \"quoted\"\\.bin");
    writeFile(first, buildCache(twoMeshes()).bytes);
    CacheScene one;
    one.meshes = {triangleMesh("t")};
    const std::string second = dir.file("one.bin");
    writeFile(second, buildCache(one).bytes);

    const RunResult run = launch::run(cacheInfoLaunch({first, second}));
    EXPECT_EQ(run.exitStatus, 0);
    EXPECT_EQ(run.err, "");
    // the grid's samples: the first (everything), a repeat, a move, a turn
    // and a repeat; the box's one sample; the box's record is the larger
    const std::string escaped = dir.path() + "/two meshes \\\"quoted\\\"\\\\.bin";
    EXPECT_EQ(run.out, "{\"cache\":\"" + escaped +
                           "\",\"fps\":30,\"poses\":5,\"meshes\":2,\"axis_mode\":1,"
                           "\"largest_mesh\":{\"index\":1,\"points\":8,\"faces\":6,\"corners\":24,"
                           "\"material_groups\":3},\"name_bytes\":9,"
                           "\"mesh_samples\":{\"turning\":3,\"moving\":1,\"repeating\":2}" +
                           needsOf(first) +
                           "}\n"
                           "{\"cache\":\"" +
                           second +
                           "\",\"fps\":24,\"poses\":1,\"meshes\":1,\"axis_mode\":2,"
                           "\"largest_mesh\":{\"index\":0,\"points\":3,\"faces\":1,\"corners\":3,"
                           "\"material_groups\":0},\"name_bytes\":1,"
                           "\"mesh_samples\":{\"turning\":1,\"moving\":0,\"repeating\":0}" +
                           needsOf(second) + "}\n");
}

// On two processors a second set of posed buffers counts for a mesh that the
// second thread poses: one large enough. The thread poses its first sample
// into the second set, and the samples posed in line after it go there too,
// so the first set holds another mesh's samples, or this one's where more
// than one sample turns (a sample that only moves is posed in line). A
// memory limit needs a margin above the peak.
TEST(CacheInfo, SecondSetOfPosedBuffersWhereTheSecondThreadPoses) {
    const MeshScene large = gridMesh("large", 100, 100);  // 10,201 points, 40,000 corners
    const std::vector<PoseMatrix> turningOnce = {identityPose(), translationPose(1, 0, 0)};
    const struct {
        const char* what;
        std::vector<PoseMatrix> poses;
        bool afterOneSample;  // after a mesh as large of one sample, posed in line
        bool posedTwice;
    } cases[] = {
        {"turning", turningPoses(3), false, true},
        {"turning once, then moving", turningOnce, false, false},
        {"turning once, then moving, after a mesh posed in line", turningOnce, true, true},
        {"one sample", {identityPose()}, false, false},
    };
    ScratchDir dir;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        CacheScene scene;
        scene.poseCount = static_cast<std::uint32_t>(c.poses.size());
        scene.meshes = {large};
        scene.meshes[0].poses = c.poses;
        if (c.afterOneSample) {
            scene.meshes.insert(scene.meshes.begin(), large);
            scene.meshes[0].poses = {identityPose()};
        }
        const std::string path = dir.file("cache.bin");
        writeFile(path, buildCache(scene).bytes);
        std::ifstream file(path, std::ios::binary);
        const CacheSurvey survey = surveyCache(file);
        const ExportNeed one = exportNeed(survey, 1);
        const ExportNeed two = exportNeed(survey, 2);
        // at least the second set's posed points and normals where the mesh
        // is alone; after another, beside what one processor needs then
        if (c.posedTwice) {
            EXPECT_GT(two.peakResident, one.peakResident);
            if (!c.afterOneSample) {
                EXPECT_GE(two.peakResident - one.peakResident,
                          model::kPosedPointBytes * 10201 + model::kPosedNormalBytes * 40000);
            }
        } else {
            EXPECT_EQ(two.peakResident, one.peakResident);
        }
        for (const ExportNeed& need : {one, two}) {
            EXPECT_GE(need.memoryLimit, need.peakResident + model::kLimitMarginBytes);
            EXPECT_GT(need.addressSpace, need.peakResident);
        }
    }
}

// What the export refuses for the cache's structure (its header, counts,
// lengths, limits and size), the information refuses with the same line;
// lines already printed stay, nothing follows. The polygons' values and the
// posed points are not tested: such a cache gets its line, and the export
// fails with its message.
TEST(CacheInfo, RefusesAsTheExportRefuses) {
    ScratchDir dir;
    const std::string good = dir.file("good.bin");
    writeFile(good, buildCache(twoMeshes()).bytes);
    CacheScene tooManyGroups = twoMeshes();
    tooManyGroups.meshes[1].materialGroupCount = 100001;
    CacheScene wrongSamples = twoMeshes();
    wrongSamples.meshes[0].sampleCount = 2;
    const std::string cut = buildCache(twoMeshes()).bytes;
    const struct {
        const char* what;
        std::string bytes;  // no file at all when "-"
        const char* message;
    } cases[] = {
        {"no such file", "-", "Could not open the temporary geometry cache"},
        {"an empty file", "", "Invalid QRV animation cache"},
        {"too many material groups", buildCache(tooManyGroups).bytes, "Too many material groups"},
        {"a sample count that is no pose count", buildCache(wrongSamples).bytes,
         "Mesh sample count mismatch"},
        {"cut in the last pose", cut.substr(0, cut.size() - 1), "Truncated cache array"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string bad = dir.file("bad.bin");
        ::unlink(bad.c_str());
        if (c.bytes != "-") {
            writeFile(bad, c.bytes);
        }
        const RunResult exported = runExporter({bad, dir.file("out.abc")});
        EXPECT_EQ(exported.err, std::string(c.message) + "\n");
        const RunResult run = launch::run(cacheInfoLaunch({good, bad, good}));
        EXPECT_EQ(run.exitStatus, 1);
        EXPECT_EQ(run.err, exported.err);
        EXPECT_EQ(run.out.find('\n'), run.out.size() - 1) << run.out;
        EXPECT_EQ(run.out.rfind("{\"cache\":\"" + good + "\",", 0), 0u) << run.out;
    }
    // a directory opens, and reads as nothing
    const RunResult directory = launch::run(cacheInfoLaunch({dir.path()}));
    EXPECT_EQ(directory.err, runExporter({dir.path(), dir.file("out.abc")}).err);
    EXPECT_EQ(directory.exitStatus, 1);

    CacheScene badIndex = twoMeshes();
    badIndex.meshes[1].faceIndices[5] = 8;
    const std::string unchecked = dir.file("unchecked.bin");
    writeFile(unchecked, buildCache(badIndex).bytes);
    EXPECT_EQ(launch::run(cacheInfoLaunch({unchecked})).exitStatus, 0);
    EXPECT_EQ(runExporter({unchecked, dir.file("out.abc")}).err, "Polygon index out of bounds\n");
}

TEST(CacheInfo, CommandLineAndStandardOutput) {
    const RunResult usage = launch::run(cacheInfoLaunch({}));
    EXPECT_EQ(usage.exitStatus, 1);
    EXPECT_EQ(usage.out, "");
    EXPECT_EQ(usage.err, "Usage: qrv_cache_info cache.bin ...\n");

    ScratchDir dir;
    const std::string path = dir.file("cache.bin");
    writeFile(path, buildCache(twoMeshes()).bytes);
    Launch full = cacheInfoLaunch({path});
    full.out = launch::Stream::kFullDevice;
    const RunResult noRoom = launch::run(full);
    EXPECT_EQ(noRoom.exitStatus, 1);
    EXPECT_EQ(noRoom.err, "Could not write to standard output: No space left on device\n");
    Launch closed = cacheInfoLaunch({path});
    closed.out = launch::Stream::kClosedPipe;
    const RunResult broken = launch::run(closed);
    EXPECT_EQ(broken.exitStatus, 1);
    EXPECT_EQ(broken.err, "Could not write to standard output: Broken pipe\n");

    // a cache that comes through a pipe is read through, and gives the same line
    const RunResult file = launch::run(cacheInfoLaunch({path}));
    const std::string fifo = dir.file("fifo");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    Launch piped = cacheInfoLaunch({fifo});
    launch::Process reader(piped);
    writeFile(fifo, readFile(path));
    const RunResult fromPipe = reader.wait();
    EXPECT_EQ(fromPipe.exitStatus, 0) << fromPipe.err;
    const std::string tail = file.out.substr(file.out.find("\",\"fps\""));
    EXPECT_EQ(fromPipe.out, "{\"cache\":\"" + fifo + tail);
}

}  // namespace
}  // namespace qrv::testing
