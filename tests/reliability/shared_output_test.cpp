// An output file that something else writes too: standard output or
// standard error pointed at it, another export running into the same path,
// or someone who removes, replaces or truncates it while the export writes it.
// Each must end with one line and status 1, never report success over a
// damaged or missing archive; those that the export can see coming leave the
// file as it was.
#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cache_builder.h"
#include "held_input.h"
#include "reliability_support.h"
#include "test_files.h"
#include "wait_states.h"

namespace qrv::testing {

using namespace builder;

namespace {

constexpr char kStandardOutputIsArchive[] = "Standard output would overwrite the output archive\n";
constexpr char kStandardErrorIsArchive[] = "Standard error would overwrite the output archive\n";
constexpr char kRemoved[] = "Output archive was removed or replaced while it was written\n";
constexpr char kTruncated[] = "Output archive was truncated while it was written\n";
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

// An animated grid, large enough for the worker thread, and a box.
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

TEST_F(SharedOutputTest, StandardStreamThatIsTheArchiveIsRefused) {
    // a cache that fails once the archive exists: its failure line would
    // land at the start of the closed archive
    const std::string failing = dir_.file("failing.bin");
    const BuiltCache grid = buildCache(gridScene(0));
    writeFile(failing, grid.bytes.substr(0, grid.field("mesh[1].uvs").offset));
    const struct {
        const char* what;
        int stream;
        int flags;
        std::string outputArgument;
        std::string fileAfter;  // what the output file holds after the run
    } cases[] = {
        {"standard output redirected to the output path", STDOUT_FILENO, O_WRONLY, outPath_,
         kPrevious},
        {"appended to the output path", STDOUT_FILENO, O_WRONLY | O_APPEND, outPath_, kPrevious},
        {"the output path is /dev/stdout", STDOUT_FILENO, O_WRONLY, "/dev/stdout", kPrevious},
        {"the output path is standard output's descriptor", STDOUT_FILENO, O_WRONLY,
         "/proc/self/fd/1", kPrevious},
        // the refusal itself goes to standard error, the only line the file gets
        {"standard error redirected to the output path", STDERR_FILENO, O_WRONLY | O_TRUNC,
         outPath_, kStandardErrorIsArchive},
        {"standard error appended to the output path", STDERR_FILENO, O_WRONLY | O_APPEND, outPath_,
         std::string(kPrevious) + kStandardErrorIsArchive},
        {"the output path is /dev/stderr", STDERR_FILENO, O_WRONLY | O_TRUNC, "/dev/stderr",
         kStandardErrorIsArchive},
        {"the output path is standard error's descriptor", STDERR_FILENO, O_WRONLY | O_TRUNC,
         "/proc/self/fd/2", kStandardErrorIsArchive},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        writeFile(outPath_, kPrevious);
        const OpenFile out(outPath_, c.flags);
        Launch launch = exporterLaunch({failing, c.outputArgument});
        if (c.stream == STDOUT_FILENO) {
            launch.out = launch::Stream::kDescriptor;
            launch.outDescriptor = out.fd();
        } else {
            launch.err = launch::Stream::kDescriptor;
            launch.errDescriptor = out.fd();
        }
        const RunResult run = launch::run(launch);
        EXPECT_EQ(run.exitStatus, 1);
        EXPECT_EQ(run.err, c.stream == STDOUT_FILENO ? kStandardOutputIsArchive : "");
        const std::string after = readFile(outPath_);
        EXPECT_TRUE(after == c.fileAfter)
            << "the output file holds " << after.size() << " bytes, from: " << after.substr(0, 60);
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

    // nor standard error on another one, which gets the failure line, and
    // the archive stays whole
    const OpenFile errors(dir_.file("errors.txt"), O_WRONLY | O_CREAT | O_TRUNC);
    Launch failed = exporterLaunch({failing, outPath_});
    failed.err = launch::Stream::kDescriptor;
    failed.errDescriptor = errors.fd();
    EXPECT_EQ(launch::run(failed).exitStatus, 1);
    EXPECT_EQ(readFile(dir_.file("errors.txt")), "Truncated cache array\n");
    EXPECT_EQ(readFile(outPath_).substr(0, 5), "Ogawa");
}

// Someone else removes, replaces, truncates or writes into the output file
// while the export writes it. The export reads its cache from a FIFO that the test
// holds after the first mesh, once bytes of the archive are in the file;
// the test then changes the file, and lets the export finish. It must not
// report success over an archive that is gone or damaged.
TEST_F(SharedOutputTest, OutputChangedWhileWrittenIsReported) {
    const BuiltCache cache = buildCache(gridScene(0));
    const std::string folder = dir_.file("out");
    const std::string out = folder + "/out.abc";
    const std::string other = "an archive of someone else's";
    const struct {
        const char* what;
        std::function<void()> change;
        int status;
        const char* err;
        bool otherFileAtPath;  // whether the path holds `other` in the end
    } cases[] = {
        {"nothing", [] {}, 0, "", false},
        {"unlinked", [&] { ::unlink(out.c_str()); }, 1, kRemoved, false},
        {"renamed away", [&] { ::rename(out.c_str(), (folder + "/moved.abc").c_str()); }, 1,
         kRemoved, false},
        {"replaced by another file",
         [&] {
             writeFile(folder + "/other.abc", other);
             ::rename((folder + "/other.abc").c_str(), out.c_str());
         },
         1, kRemoved, true},
        {"its folder removed",
         [&] {
             ::unlink(out.c_str());
             ::rmdir(folder.c_str());
         },
         1, kRemoved, false},
        {"truncated to nothing", [&] { ::truncate(out.c_str(), 0); }, 1, kTruncated, false},
        {"one byte cut off its end",
         [&] {
             struct stat info {};
             ::stat(out.c_str(), &info);
             ::truncate(out.c_str(), info.st_size - 1);
         },
         1, kTruncated, false},
        // by another program that ignores the lock: the file keeps its
        // length, or more, and is not what the export wrote
        {"overwritten in place",
         [&] {
             const OpenFile file(out, O_WRONLY);
             EXPECT_EQ(::pwrite(file.fd(), "Ogawa", 5, 64), 5);
         },
         1, kRemoved, false},
        // a write is a write, whatever it wrote
        {"its first bytes written again as they were",
         [&] {
             const OpenFile file(out, O_RDWR);
             char first[16];
             EXPECT_EQ(::pread(file.fd(), first, sizeof first, 0), 16);
             EXPECT_EQ(::pwrite(file.fd(), first, sizeof first, 0), 16);
         },
         1, kRemoved, false},
        // reading it changes nothing
        {"read by another program", [&] { EXPECT_FALSE(readFile(out).empty()); }, 0, "", false},
    };
    // as root, the export runs again as nobody: a watcher without the
    // capability sees other processes' writes without their ids
    const passwd* nobody = ::geteuid() == 0 ? ::getpwnam("nobody") : nullptr;
    const ReachableCopy copy;
    std::string program = copy.path();
    std::string fifoPath = dir_.file("cache.fifo");
    std::string outPath = out;
    std::vector<char*> argv = {program.data(), fifoPath.data(), outPath.data(), nullptr};
    for (const bool unprivileged : {false, true}) {
        if (unprivileged && nobody == nullptr) {
            break;
        }
        ASSERT_EQ(::chmod(dir_.path().c_str(), unprivileged ? 0777 : 0700), 0);
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(c.what) + (unprivileged ? ", exported as nobody" : ""));
            std::filesystem::remove_all(folder);
            ASSERT_EQ(::mkdir(folder.c_str(), 0755), 0);
            ASSERT_EQ(::chmod(folder.c_str(), 0777), 0);
            CacheFifo fifo(fifoPath, cache.bytes);
            Launch launch = exporterLaunch({fifo.path(), out});
            if (unprivileged) {
                const uid_t user = nobody->pw_uid;
                const gid_t group = nobody->pw_gid;
                launch.body = [&argv, user, group] {
                    if (::setgid(group) != 0 || ::setuid(user) != 0) {
                        return 126;
                    }
                    ::execv(argv[0], argv.data());
                    return 127;
                };
            }
            launch::Process exporter(launch);
            const ProcessHandle handle(exporter.pid());
            fifo.open();
            // the sheet is complete, and its samples are in the file: their
            // arrays go to the file as they are written, not through the buffer
            EXPECT_TRUE(fifo.feedTo(cache.field("mesh[1].name").offset));
            ASSERT_TRUE(waitForLength(folder, "out.abc", 1, handle));
            // and no write of the export's is under way while the file
            // changes: a write that ended after a truncation would leave the
            // file its length, and the export could not tell the two apart
            ASSERT_TRUE(fifo.waitUntilStarved(exporter.pid(), handle));
            c.change();
            EXPECT_TRUE(fifo.feedAll());
            fifo.close();
            const RunResult run = exporter.wait();
            EXPECT_EQ(run.exitStatus, c.status);
            EXPECT_EQ(run.err, c.err);
            EXPECT_EQ(run.out,
                      c.status == 0
                          ? "Alembic Ogawa export completed: 2 meshes, 40 poses at 24 FPS.\n"
                          : "");
            if (c.otherFileAtPath) {
                EXPECT_EQ(readFile(out), other) << "the file that replaced the archive was touched";
            }
        }
    }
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

// Two exports of different caches into one path. The first reads its cache
// from a FIFO that the test holds, so the second runs at a moment the test
// chooses: before the first has opened the output, while the first holds it
// in the middle of its samples, or after the first has completed. Unguarded,
// the second would truncate the file under the first, and both would report
// success over a damaged archive.
TEST_F(SharedOutputTest, ASecondExportNeverSharesTheFile) {
    const std::string smallCache = dir_.file("small.bin");
    CacheScene small;
    small.meshes = {boxMesh("small")};
    writeFile(smallCache, buildCache(small).bytes);
    const BuiltCache firstCache = buildCache(gridScene(0));
    std::string alone[2];
    for (int i = 0; i < 2; ++i) {
        const std::string path = dir_.file("alone" + std::to_string(i) + ".abc");
        ASSERT_EQ(runExporter({i == 0 ? cachePath_ : smallCache, path}).exitStatus, 0);
        alone[i] = readFile(path);
    }

    enum class Moment { kBeforeTheFirstOpensIt, kWhileTheFirstHoldsIt, kAfterTheFirstCompleted };
    const struct {
        const char* what;
        Moment moment;
        int secondStatus;
        const char* secondErr;
        int lastWriter;  // whose archive the file holds in the end
    } cases[] = {
        {"before the first has read its header", Moment::kBeforeTheFirstOpensIt, 0, "", 0},
        {"while the first waits for its second pose", Moment::kWhileTheFirstHoldsIt, 1, kLocked, 0},
        {"after the first has completed", Moment::kAfterTheFirstCompleted, 0, "", 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        writeFile(outPath_, kPrevious);
        // the export truncates its output only once it holds the lock
        DirectoryWatch truncated(dir_.path(), IN_MODIFY);
        CacheFifo fifo(dir_.file("first.fifo"), firstCache.bytes);
        launch::Process first(exporterLaunch({fifo.path(), outPath_}));
        const ProcessHandle firstHandle(first.pid());
        fifo.open();
        RunResult firstRun;
        if (c.moment == Moment::kAfterTheFirstCompleted) {
            EXPECT_TRUE(fifo.feedAll());
            fifo.close();
            firstRun = first.wait();
        } else if (c.moment == Moment::kWhileTheFirstHoldsIt) {
            EXPECT_TRUE(fifo.feedTo(firstCache.field("mesh[0].pose[1]").offset));
            ASSERT_TRUE(truncated.waitFor("out.abc", firstHandle));
        }

        const RunResult second = runExporter({smallCache, outPath_});
        EXPECT_EQ(second.exitStatus, c.secondStatus);
        EXPECT_EQ(second.err, c.secondErr);
        if (c.moment == Moment::kBeforeTheFirstOpensIt) {
            EXPECT_TRUE(readFile(outPath_) == alone[1]);
        }

        if (c.moment != Moment::kAfterTheFirstCompleted) {
            EXPECT_TRUE(fifo.feedAll());
            fifo.close();
            firstRun = first.wait();
        }
        EXPECT_EQ(firstRun.exitStatus, 0) << firstRun.err;
        EXPECT_TRUE(readFile(outPath_) == alone[c.lastWriter]);
    }
}

}  // namespace
}  // namespace qrv::testing
