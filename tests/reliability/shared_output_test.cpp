// An output file that something else writes too: standard output pointed at
// it, or another export running into the same path. Either must end with one
// line and status 1 and leave the file as it was, never report success over a
// damaged archive.
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cache_builder.h"
#include "reliability_support.h"
#include "test_files.h"

namespace qrv::testing {

using namespace builder;

namespace {

constexpr char kStandardOutputIsArchive[] = "Standard output would overwrite the output archive\n";
constexpr char kLocked[] = "Output archive is being written by another export\n";
constexpr char kPrevious[] = "the previous content of the output file";

// A descriptor of the test's, closed when the scope ends.
class OpenFile {
public:
    OpenFile(const std::string& path, int flags) : fd_(::open(path.c_str(), flags, 0644)) {
        EXPECT_GE(fd_, 0) << path;
    }
    ~OpenFile() { ::close(fd_); }
    OpenFile(const OpenFile&) = delete;
    OpenFile& operator=(const OpenFile&) = delete;
    int fd() const { return fd_; }

private:
    int fd_;
};

// Two animated grids: large enough that two exports started together overlap.
CacheScene gridScene(std::uint32_t phase) {
    CacheScene scene;
    scene.poseCount = 40;
    MeshScene sheet = gridMesh("sheet_" + std::to_string(phase), 120, 120);
    sheet.poses.clear();
    for (std::uint32_t s = 0; s < scene.poseCount; ++s) {
        sheet.poses.push_back(rotateZTranslatePose(0.05 * (s + phase), s, phase, 0));
    }
    scene.meshes = {sheet, boxMesh("box")};
    return scene;
}

class SharedOutputTest : public ::testing::Test {
protected:
    void SetUp() override {
        writeFile(cachePath_, buildCache(gridScene(0)).bytes);
        writeFile(outPath_, kPrevious);
    }

    ScratchDir dir_;
    const std::string cachePath_ = dir_.file("cache.bin");
    const std::string outPath_ = dir_.file("out.abc");
};

TEST_F(SharedOutputTest, StandardOutputThatIsTheArchiveIsRefused) {
    const struct {
        const char* what;
        int flags;
        std::string outputArgument;
    } cases[] = {
        {"standard output redirected to the output path", O_WRONLY, outPath_},
        {"appended to the output path", O_WRONLY | O_APPEND, outPath_},
        {"the output path is /dev/stdout", O_WRONLY, "/dev/stdout"},
        {"the output path is standard output's descriptor", O_WRONLY, "/proc/self/fd/1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const OpenFile out(outPath_, c.flags);
        Launch launch = exporterLaunch({cachePath_, c.outputArgument});
        launch.out = launch::Stream::kDescriptor;
        launch.outDescriptor = out.fd();
        const RunResult run = launch::run(launch);
        EXPECT_EQ(run.exitStatus, 1);
        EXPECT_EQ(run.err, kStandardOutputIsArchive);
        EXPECT_EQ(readFile(outPath_), kPrevious) << "the output file was touched";
    }

    // standard output on another regular file is no reason to refuse
    const OpenFile log(dir_.file("log.txt"), O_WRONLY | O_CREAT | O_TRUNC);
    Launch launch = exporterLaunch({cachePath_, outPath_});
    launch.out = launch::Stream::kDescriptor;
    launch.outDescriptor = log.fd();
    const RunResult run = launch::run(launch);
    EXPECT_EQ(run.exitStatus, 0) << run.err;
    EXPECT_EQ(readFile(dir_.file("log.txt")),
              "Alembic Ogawa export completed: 2 meshes, 40 poses at 24 FPS.\n");
}

TEST_F(SharedOutputTest, OutputLockedByAnotherExportIsLeftAlone) {
    {
        // what a running export holds on its output file
        const OpenFile held(outPath_, O_WRONLY);
        ASSERT_EQ(::flock(held.fd(), LOCK_EX | LOCK_NB), 0);
        const RunResult run = runExporter({cachePath_, outPath_});
        EXPECT_EQ(run.exitStatus, 1);
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(run.err, kLocked);
        EXPECT_EQ(readFile(outPath_), kPrevious) << "the locked file was touched";
    }
    // once the lock is gone the file is written as usual
    const RunResult run = runExporter({cachePath_, outPath_});
    EXPECT_EQ(run.exitStatus, 0) << run.err;
    EXPECT_NE(readFile(outPath_), kPrevious);

    // a device is written without a lock
    const OpenFile nullDevice("/dev/null", O_WRONLY);
    ASSERT_EQ(::flock(nullDevice.fd(), LOCK_EX | LOCK_NB), 0);
    EXPECT_EQ(runExporter({cachePath_, "/dev/null"}).exitStatus, 0);
}

// Two exports of different caches into one path, the second started while the
// first is writing (or at the same moment): each either completes or is
// refused, at least one completes, and the file holds exactly the archive of
// one that completed. Unguarded, the second would truncate the file under the
// first, and both would report success over a damaged archive.
TEST_F(SharedOutputTest, ExportsStartedTogetherNeverShareTheFile) {
    const std::string smallCache = dir_.file("small.bin");
    CacheScene small;
    small.meshes = {boxMesh("small")};
    writeFile(smallCache, buildCache(small).bytes);
    const std::string caches[] = {cachePath_, smallCache};
    std::string alone[2];
    for (int i = 0; i < 2; ++i) {
        const std::string path = dir_.file("alone" + std::to_string(i) + ".abc");
        ASSERT_EQ(runExporter({caches[i], path}).exitStatus, 0);
        alone[i] = readFile(path);
    }
    for (const int delayMs : {0, 10, 30, 60, 100}) {
        SCOPED_TRACE("second export after " + std::to_string(delayMs) + " ms");
        launch::Process first(exporterLaunch({caches[0], outPath_}));
        ::usleep(static_cast<useconds_t>(delayMs) * 1000);
        launch::Process second(exporterLaunch({caches[1], outPath_}));
        const RunResult runs[] = {first.wait(), second.wait()};
        int completed = 0;
        for (const RunResult& run : runs) {
            EXPECT_TRUE(run.exitStatus == 0 || (run.exitStatus == 1 && run.err == kLocked))
                << run.exitStatus << " " << run.err;
            completed += run.exitStatus == 0 ? 1 : 0;
        }
        ASSERT_GE(completed, 1);
        const std::string written = readFile(outPath_);
        if (completed == 1) {
            EXPECT_TRUE(written == alone[runs[0].exitStatus == 0 ? 0 : 1]);
        } else {
            EXPECT_TRUE(written == alone[0] || written == alone[1]);
        }
    }
}

}  // namespace
}  // namespace qrv::testing
