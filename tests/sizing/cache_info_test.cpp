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

// The model's need grows with what the cache holds: a second processor's
// posed buffers, and a cgroup limit above the peak by its margin.
TEST(CacheInfo, NeedsOfOneProcessorAndTwo) {
    ScratchDir dir;
    const std::string path = dir.file("cache.bin");
    writeFile(path, buildCache(twoMeshes()).bytes);
    std::ifstream file(path, std::ios::binary);
    const CacheSurvey survey = surveyCache(file);
    const ExportNeed one = exportNeed(survey, 1);
    const ExportNeed two = exportNeed(survey, 2);
    EXPECT_EQ(two.peakResident - one.peakResident,
              model::kPosedBytesPerPoint * 9 + model::kPosedBytesPerCorner * 24);
    for (const ExportNeed& need : {one, two}) {
        EXPECT_GE(need.memoryLimit, need.peakResident + model::kLimitMarginBytes);
        EXPECT_GT(need.addressSpace, need.peakResident);
    }
}

// Whatever the export refuses before it writes a sample, the information
// refuses with the same line; lines already printed stay, nothing follows.
TEST(CacheInfo, RefusesAsTheExportRefuses) {
    ScratchDir dir;
    const std::string good = dir.file("good.bin");
    writeFile(good, buildCache(twoMeshes()).bytes);
    CacheScene badIndex = twoMeshes();
    badIndex.meshes[1].faceIndices[5] = 8;
    CacheScene badSum = twoMeshes();
    badSum.meshes[0].faceCounts[0] = 5;
    const std::string cut = buildCache(twoMeshes()).bytes;
    const struct {
        const char* what;
        std::string bytes;  // no file at all when "-"
        const char* message;
    } cases[] = {
        {"no such file", "-", "Could not open the temporary geometry cache"},
        {"an empty file", "", "Invalid QRV animation cache"},
        {"an index out of bounds", buildCache(badIndex).bytes, "Polygon index out of bounds"},
        {"face counts that miss the corners", buildCache(badSum).bytes, "Polygon count mismatch"},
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
