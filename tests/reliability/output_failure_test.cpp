// Output that cannot be written: the archive file under a file-size limit or
// at a place where it cannot be created, and standard output on a full device
// or a closed pipe. Each ends the run with one line and status 1, never with a
// signal.
#include <cmath>
#include <cstdint>
#include <functional>
#include <string>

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

// A turn of `radians` about the x axis, so that normals change from pose to
// pose and every sample stores new normals.
PoseMatrix rotateXPose(double radians) {
    PoseMatrix pose = identityPose();
    // row vectors: row 1 is the image of the y axis, row 2 of the z axis
    pose.getValue()[5] = std::cos(radians);
    pose.getValue()[6] = std::sin(radians);
    pose.getValue()[9] = -std::sin(radians);
    pose.getValue()[10] = std::cos(radians);
    return pose;
}

// A small box, a 50 x 50 grid that turns over sixteen poses, and a triangle:
// a few megabytes of archive, so bytes reach the file several times while
// the grid is being written, not only when the archive is closed.
CacheScene largeScene() {
    CacheScene scene;
    scene.fps = 25;
    scene.poseCount = 16;
    MeshScene sheet = gridMesh("sheet", 50, 50);
    sheet.poses.clear();
    for (std::uint32_t s = 0; s < scene.poseCount; ++s) {
        sheet.poses.push_back(rotateXPose(0.1 * s));
    }
    scene.meshes = {boxMesh("lid"), sheet, triangleMesh("marker")};
    return scene;
}

std::string writeFailure(const std::string& path, const std::string& reason) {
    return "Could not write output archive \"" + path + "\": " + reason + "\n";
}

std::string createFailure(const std::string& path, const std::string& reason) {
    return "Could not create output archive \"" + path + "\": " + reason + "\n";
}

constexpr char kLargeSceneDone[] =
    "Alembic Ogawa export completed: 3 meshes, 16 poses at 25 FPS.\n";

class OutputFailureTest : public ::testing::Test {
protected:
    void SetUp() override {
        writeFile(cachePath_, buildCache(largeScene()).bytes);
        const RunResult run = runExporter({cachePath_, referencePath_});
        ASSERT_EQ(run.exitStatus, 0) << run.err;
        ASSERT_EQ(run.out, kLargeSceneDone);
        reference_ = readFile(referencePath_);
    }

    ScratchDir dir_;
    const std::string cachePath_ = dir_.file("cache.bin");
    const std::string referencePath_ = dir_.file("reference.abc");
    std::string reference_;  // the archive of an export without limits
};

struct SizeLimitCase {
    const char* where;
    std::function<rlim_t(rlim_t archiveSize)> limit;
};

TEST_F(OutputFailureTest, FileSizeLimitEndsTheExportWithOneLine) {
    ASSERT_GT(reference_.size(), 2 * ArchiveFile::kBufferBytes);
    const SizeLimitCase cases[] = {
        {"just after the start of the archive", [](rlim_t) { return rlim_t{4096}; }},
        {"a third in, inside the grid's samples", [](rlim_t size) { return size / 3; }},
        {"half way", [](rlim_t size) { return size / 2; }},
        {"100 bytes short, while the archive closes", [](rlim_t size) { return size - 100; }},
        {"one byte short", [](rlim_t size) { return size - 1; }},
    };
    for (const SizeLimitCase& c : cases) {
        SCOPED_TRACE(c.where);
        const std::string out = dir_.file("limited.abc");
        Launch launch = exporterLaunch({cachePath_, out});
        launch.fileSizeLimit = c.limit(reference_.size());
        const RunResult run = launch::run(launch);
        EXPECT_EQ(run.exitStatus, 1);
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(run.err, writeFailure(out, "File too large"));
    }
}

TEST_F(OutputFailureTest, LimitOfExactlyTheArchiveSizeSucceeds) {
    const std::string out = dir_.file("limited.abc");
    Launch launch = exporterLaunch({cachePath_, out});
    launch.fileSizeLimit = reference_.size();
    const RunResult run = launch::run(launch);
    EXPECT_EQ(run.exitStatus, 0);
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(run.out, kLargeSceneDone);
    EXPECT_TRUE(readFile(out) == reference_) << "the archive differs from the unlimited export";
}

TEST_F(OutputFailureTest, ArchiveThatCannotBeCreated) {
    const struct {
        const char* what;
        std::string path;
        const char* reason;
    } cases[] = {
        {"directory missing", dir_.file("missing/out.abc"), "No such file or directory"},
        {"path is a directory", dir_.path(), "Is a directory"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const RunResult run = runExporter({cachePath_, c.path});
        EXPECT_EQ(run.exitStatus, 1);
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(run.err, createFailure(c.path, c.reason));
    }
}

struct StandardOutputCase {
    const char* what;
    bool inspect;
    launch::Stream target;
    const char* reason;
};

TEST_F(OutputFailureTest, UnwritableStandardOutputFailsTheRun) {
    const StandardOutputCase cases[] = {
        {"export, full device", false, launch::Stream::kFullDevice, "No space left on device"},
        {"export, closed pipe", false, launch::Stream::kClosedPipe, "Broken pipe"},
        {"inspection, full device", true, launch::Stream::kFullDevice, "No space left on device"},
        {"inspection, closed pipe", true, launch::Stream::kClosedPipe, "Broken pipe"},
    };
    for (const StandardOutputCase& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string out = dir_.file("out.abc");
        Launch launch =
            exporterLaunch(c.inspect ? std::vector<std::string>{"--inspect", referencePath_}
                                     : std::vector<std::string>{cachePath_, out});
        launch.out = c.target;
        const RunResult run = launch::run(launch);
        EXPECT_EQ(run.exitStatus, 1);
        EXPECT_EQ(run.err, std::string("Could not write to standard output: ") + c.reason + "\n");
        if (!c.inspect) {
            // the completion line comes only after the archive is complete
            EXPECT_TRUE(readFile(out) == reference_) << "the archive differs from a normal export";
            Alembic::Abc::IArchive archive(Alembic::AbcCoreOgawa::ReadArchive(), out);
            EXPECT_EQ(archive.getTop().getNumChildren(), 3u);
        }
    }
}

}  // namespace
}  // namespace qrv::testing
