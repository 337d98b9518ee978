// Inputs and surroundings that a plain run never meets: a FIFO as the output,
// the archive or the cache; options for the allocator in the environment or in
// /etc/malloc.conf; a cache whose counts promise more than it holds, under a
// small address-space limit; and the signals that end an export at a
// terminal. One table: each case sets up one run, which must end at once with
// the status and the exact output that the case names, and leave what it
// names.
#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <ostream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include <Imath/ImathVec.h>
#include <gtest/gtest.h>

#include "cache/detail/cache_stream.h"
#include "cache_builder.h"
#include "held_input.h"
#include "reliability_support.h"
#include "terminal.h"
#include "test_files.h"

namespace qrv::testing {

using namespace builder;

namespace {

constexpr char kDone[] = "Alembic Ogawa export completed: 2 meshes, 3 poses at 24 FPS.\n";
constexpr char kLongDone[] = "Alembic Ogawa export completed: 1 meshes, 3601 poses at 24 FPS.\n";
constexpr char kErase[] = "\r\x1b[K";

// Far below what a cache that promises 20,000,000 points would take, far
// above what any export needs to start.
constexpr rlim_t kSmallLimit = rlim_t{64} << 20;

enum class Setup {
    kOutputFifo,               // the output path is a FIFO that no one reads
    kOutputFifoWithReader,     // ... that the test holds open for reading
    kInspectFifo,              // --inspect of a FIFO
    kCacheFifo,                // the cache comes through a FIFO, written by the test
    kMallocConf,               // MALLOC_CONF=parameter, export
    kMallocConfInspect,        // MALLOC_CONF=parameter, --inspect
    kMallocConfLink,           // /etc/malloc.conf -> parameter, in a mount namespace
    kPromisesMoreUnderLimit,   // a cache that promises more than it holds
    kPromisesMoreThroughFifo,  // the same, through a FIFO, without a limit
    kSignalAtTerminal,         // the signal, while the status line is shown
    kIgnoredSignalAtTerminal,  // the same signal, ignored from the start
};

// What a cache that promises more than it holds lies about.
enum class Promise {
    kNone,
    kPoints,        // 20,000,000 points
    kFaceIndices,   // 100,000,000 corners, whose UVs would also exceed the limit
    kMaterialName,  // a material name of 1,000,000 bytes
};

enum class Out {
    kNothing,
    kCompletion,  // kDone, or kLongDone at a terminal
    kSummary,     // the inspection line of the reference archive
};

struct SpecialCase {
    const char* name;
    Setup setup;
    std::string parameter;  // the allocator's options
    Promise promise = Promise::kNone;
    int signal = 0;
    int status = 0;
    Out out = Out::kNothing;
    std::string err;  // exact; "PATH" stands for the output path
};

void PrintTo(const SpecialCase& c, std::ostream* out) { *out << c.name; }

const SpecialCase kCases[] = {
    {"OutputFifoWithoutReader", Setup::kOutputFifo, "", Promise::kNone, 0, 1, Out::kNothing,
     "Could not create output archive \"PATH\": No such device or address\n"},
    {"OutputFifoWithReader", Setup::kOutputFifoWithReader, "", Promise::kNone, 0, 1, Out::kNothing,
     "Could not create output archive \"PATH\": Illegal seek\n"},
    {"InspectFifo", Setup::kInspectFifo, "", Promise::kNone, 0, 1, Out::kNothing,
     "Alembic archive could not be opened\n"},
    {"CacheThroughFifo", Setup::kCacheFifo, "", Promise::kNone, 0, 0, Out::kCompletion, ""},

    {"MallocConfStatsPrint", Setup::kMallocConf, "stats_print:true", Promise::kNone, 0, 0,
     Out::kCompletion, ""},
    {"MallocConfInvalidPair", Setup::kMallocConf, "bogus:1", Promise::kNone, 0, 0, Out::kCompletion,
     ""},
    {"MallocConfAbortOnInvalid", Setup::kMallocConf, "abort_conf:true,bogus:1", Promise::kNone, 0,
     0, Out::kCompletion, ""},
    {"MallocConfValid", Setup::kMallocConf, "confirm_conf:true", Promise::kNone, 0, 0,
     Out::kCompletion, ""},
    {"MallocConfStatsPrintInspect", Setup::kMallocConfInspect, "stats_print:true", Promise::kNone,
     0, 0, Out::kSummary, ""},
    {"MallocConfInvalidPairInspect", Setup::kMallocConfInspect, "bogus:1", Promise::kNone, 0, 0,
     Out::kSummary, ""},
    {"MallocConfAbortOnInvalidInspect", Setup::kMallocConfInspect, "abort_conf:true,bogus:1",
     Promise::kNone, 0, 0, Out::kSummary, ""},
    {"MallocConfValidInspect", Setup::kMallocConfInspect, "confirm_conf:true", Promise::kNone, 0, 0,
     Out::kSummary, ""},
    {"MallocConfLinkAbortOnInvalid", Setup::kMallocConfLink, "abort_conf:true,bogus:1",
     Promise::kNone, 0, 0, Out::kCompletion, ""},
    {"MallocConfLinkStatsPrint", Setup::kMallocConfLink, "stats_print:true", Promise::kNone, 0, 0,
     Out::kCompletion, ""},

    {"PointsBeyondTheEndUnderLimit", Setup::kPromisesMoreUnderLimit, "", Promise::kPoints, 0, 1,
     Out::kNothing, "Truncated cache array\n"},
    {"FaceIndicesBeyondTheEndUnderLimit", Setup::kPromisesMoreUnderLimit, "", Promise::kFaceIndices,
     0, 1, Out::kNothing, "Truncated cache array\n"},
    {"MaterialNameBeyondTheEndUnderLimit", Setup::kPromisesMoreUnderLimit, "",
     Promise::kMaterialName, 0, 1, Out::kNothing, "Truncated cache string\n"},
    {"PointsBeyondTheEndThroughFifo", Setup::kPromisesMoreThroughFifo, "", Promise::kPoints, 0, 1,
     Out::kNothing, "Truncated cache array\n"},

    {"InterruptAtTerminal", Setup::kSignalAtTerminal, "", Promise::kNone, SIGINT, 128 + SIGINT,
     Out::kNothing, ""},
    {"TerminateAtTerminal", Setup::kSignalAtTerminal, "", Promise::kNone, SIGTERM, 128 + SIGTERM,
     Out::kNothing, ""},
    {"HangUpAtTerminal", Setup::kSignalAtTerminal, "", Promise::kNone, SIGHUP, 128 + SIGHUP,
     Out::kNothing, ""},
    {"IgnoredHangUpAtTerminal", Setup::kIgnoredSignalAtTerminal, "", Promise::kNone, SIGHUP, 0,
     Out::kCompletion, ""},
};

// A box and a triangle over three poses: exported in a moment.
CacheScene smallScene() {
    CacheScene scene;
    scene.poseCount = 3;
    MeshScene box = boxMesh("box");
    box.poses = turningPoses(scene.poseCount);
    scene.meshes = {box, triangleMesh("marker")};
    return scene;
}

// One grid of 3,601 samples, fed a pose at a time: far more poses than the
// status line takes to show.
CacheScene longScene() {
    CacheScene scene;
    scene.poseCount = 3601;
    MeshScene grid = gridMesh("grid", 9, 9);
    grid.poses = turningPoses(scene.poseCount);
    scene.meshes = {grid};
    return scene;
}

std::string promisingMore(Promise promise) {
    CacheScene scene;
    scene.meshes = {boxMesh("box")};
    MeshScene& mesh = scene.meshes[0];
    switch (promise) {
        case Promise::kPoints: mesh.vertexCount = 20000000; break;
        case Promise::kFaceIndices: mesh.indexCount = 100000000; break;
        case Promise::kMaterialName:
        case Promise::kNone: break;
    }
    const BuiltCache cache = buildCache(scene);
    std::string bytes = cache.bytes;
    if (promise == Promise::kMaterialName) {
        const Field& length = cache.field("mesh[0].materialNames[0].length");
        const std::uint32_t promised = 1000000;
        std::memcpy(&bytes[length.offset], &promised, sizeof promised);
    }
    return bytes;
}

// A descriptor of the test's, closed when the scope ends.
class Descriptor {
public:
    explicit Descriptor(int fd) : fd_(fd) {}
    ~Descriptor() { close(); }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int get() const { return fd_; }
    void close() {
        if (fd_ >= 0) {
            ::close(fd_);
            fd_ = -1;
        }
    }

private:
    int fd_;
};

bool isFifo(const std::string& path) {
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0 && S_ISFIFO(info.st_mode);
}

std::string replacePath(std::string text, const std::string& path) {
    const std::size_t at = text.find("PATH");
    return at == std::string::npos ? text : text.replace(at, 4, path);
}

// What follows the last status line of a transcript, which must have been
// drawn and then erased; line ends as a log has them.
std::string afterTheErasedStatusLine(const std::string& transcript) {
    const std::size_t lastDraw = transcript.rfind("\rmesh ");
    if (lastDraw == std::string::npos) {
        ADD_FAILURE() << "no status line was drawn";
        return transcript;
    }
    const std::size_t drawEnd = transcript.find("\x1b[K", lastDraw);
    if (drawEnd == std::string::npos) {
        ADD_FAILURE() << "the last status line was cut off";
        return transcript;
    }
    std::string rest = transcript.substr(drawEnd + 3);
    if (rest.compare(0, 4, kErase) != 0) {
        ADD_FAILURE() << "the status line was not erased: [" << rest << "]";
        return rest;
    }
    rest.erase(0, 4);
    for (std::size_t crlf = rest.find("\r\n"); crlf != std::string::npos;
         crlf = rest.find("\r\n", crlf)) {
        rest.erase(crlf, 1);
    }
    return rest;
}

struct Observed {
    int status = -1;
    std::string out;
    std::string err;
};

Observed observed(const RunResult& run) { return {run.exitStatus, run.out, run.err}; }

class SpecialInputTest : public ::testing::TestWithParam<SpecialCase> {
protected:
    void SetUp() override {
        writeFile(cachePath_, buildCache(smallScene()).bytes);
        const RunResult exported = runExporter({cachePath_, referencePath_});
        ASSERT_EQ(exported.exitStatus, 0) << exported.err;
        const RunResult inspected = runExporter({"--inspect", referencePath_});
        ASSERT_EQ(inspected.exitStatus, 0) << inspected.err;
        summary_ = inspected.out;
        ASSERT_EQ(::mkfifo(fifoPath_.c_str(), 0644), 0);
    }

    Observed run(const SpecialCase& c);
    Observed exportIntoFifo(bool withReader);
    Observed exportThroughFifo(const std::string& cache);
    Observed exportWithAllocatorLink(const std::string& options);
    Observed interruptAtTerminal(int signal, bool ignored);

    ScratchDir dir_;
    const std::string cachePath_ = dir_.file("cache.bin");
    const std::string referencePath_ = dir_.file("reference.abc");
    const std::string outPath_ = dir_.file("out.abc");
    const std::string fifoPath_ = dir_.file("fifo");
    std::string summary_;
    std::string skipped_;  // why the case cannot run here
};

Observed SpecialInputTest::run(const SpecialCase& c) {
    switch (c.setup) {
        case Setup::kOutputFifo: return exportIntoFifo(false);
        case Setup::kOutputFifoWithReader: return exportIntoFifo(true);
        case Setup::kInspectFifo: return observed(runExporter({"--inspect", fifoPath_}));
        case Setup::kCacheFifo: return exportThroughFifo(readFile(cachePath_));
        case Setup::kMallocConf:
        case Setup::kMallocConfInspect: {
            Launch launch =
                exporterLaunch(c.setup == Setup::kMallocConf
                                   ? std::vector<std::string>{cachePath_, outPath_}
                                   : std::vector<std::string>{"--inspect", referencePath_});
            launch.environment = {"MALLOC_CONF=" + c.parameter};
            return observed(launch::run(launch));
        }
        case Setup::kMallocConfLink: return exportWithAllocatorLink(c.parameter);
        case Setup::kPromisesMoreUnderLimit: {
#ifdef QRV_ADDRESS_SANITIZER
            skipped_ = "AddressSanitizer cannot run under an address-space limit";
            return {};
#endif
            writeFile(cachePath_, promisingMore(c.promise));
            Launch launch = exporterLaunch({cachePath_, outPath_});
            launch.addressSpaceLimit = kSmallLimit;
            return observed(launch::run(launch));
        }
        case Setup::kPromisesMoreThroughFifo: return exportThroughFifo(promisingMore(c.promise));
        case Setup::kSignalAtTerminal: return interruptAtTerminal(c.signal, false);
        case Setup::kIgnoredSignalAtTerminal: return interruptAtTerminal(c.signal, true);
    }
    return {};
}

// The FIFO is left a FIFO, and a reader gets not one byte.
Observed SpecialInputTest::exportIntoFifo(bool withReader) {
    Descriptor reader(withReader ? ::open(fifoPath_.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC)
                                 : -1);
    EXPECT_EQ(reader.get() >= 0, withReader);
    const Observed run = observed(runExporter({cachePath_, fifoPath_}));
    if (withReader) {
        char byte = 0;
        EXPECT_LE(::read(reader.get(), &byte, 1), 0) << "the export wrote into the FIFO";
    }
    EXPECT_TRUE(isFifo(fifoPath_));
    return run;
}

// The test writes the whole cache into the FIFO while the export reads it.
Observed SpecialInputTest::exportThroughFifo(const std::string& cache) {
    CacheFifo fifo(dir_.file("cache.fifo"), cache);
    launch::Process exporter(exporterLaunch({fifo.path(), outPath_}));
    fifo.open();
    // a failing export may stop reading before the end
    static_cast<void>(fifo.feedAll());
    fifo.close();
    return observed(exporter.wait());
}

// In a mount namespace of the run's own, /etc gains the link malloc.conf on
// an overlay; the machine's /etc is not touched. Needs root.
Observed SpecialInputTest::exportWithAllocatorLink(const std::string& options) {
    constexpr int kNoNamespace = 125;
    const std::string upper = dir_.file("etc_upper");
    const std::string work = dir_.file("etc_work");
    if (::mkdir(upper.c_str(), 0755) != 0 || ::mkdir(work.c_str(), 0755) != 0 ||
        ::symlink(options.c_str(), (upper + "/malloc.conf").c_str()) != 0) {
        ADD_FAILURE() << "cannot prepare the overlay: " << std::strerror(errno);
        return {};
    }
    const std::string mountOptions = "lowerdir=/etc,upperdir=" + upper + ",workdir=" + work;
    const std::string program = exporterPath();
    std::vector<char*> argv = {const_cast<char*>(program.c_str()),
                               const_cast<char*>(cachePath_.c_str()),
                               const_cast<char*>(outPath_.c_str()), nullptr};
    Launch launch;
    launch.body = [&]() -> int {
        if (::unshare(CLONE_NEWNS) != 0 ||
            ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            ::mount("overlay", "/etc", "overlay", 0, mountOptions.c_str()) != 0) {
            return kNoNamespace;
        }
        ::execv(argv[0], argv.data());
        return 127;
    };
    const RunResult run = launch::run(launch);
    if (run.exitStatus == kNoNamespace) {
        skipped_ = "no mount namespace with an overlay on /etc here (needs root)";
    }
    return observed(run);
}

// The export reads a long cache from a FIFO, with both output streams on a
// terminal: everything up to the first pose, then a pose a tick apart until
// the status line shows, then the signal, while the export waits for the
// next pose.
Observed SpecialInputTest::interruptAtTerminal(int signal, bool ignored) {
    const BuiltCache cache = buildCache(longScene());
    const Field& firstPose = cache.field("mesh[0].pose[0]");
    PseudoTerminal terminal;
    CacheFifo fifo(dir_.file("long.fifo"), cache.bytes);
    Launch launch = atTerminal(exporterLaunch({fifo.path(), outPath_}), terminal);
    if (ignored) {
        launch.ignoredSignals = {signal};
    }
    launch::Process exporter(launch);
    terminal.releaseSlave();
    fifo.open();
    EXPECT_TRUE(fifo.feedTo(firstPose.offset));
    EXPECT_TRUE(fifo.paceUntil(firstPose.size, [&] { return terminal.waitFor("\rmesh "); }))
        << "the export ended before its status line showed";
    EXPECT_EQ(::kill(exporter.pid(), signal), 0);
    if (ignored) {
        EXPECT_TRUE(fifo.feedAll());
    }
    fifo.close();
    const RunResult run = exporter.wait();
    return {run.exitStatus, afterTheErasedStatusLine(terminal.transcript()), ""};
}

TEST_P(SpecialInputTest, EndsAsTheCaseSays) {
    const SpecialCase& c = GetParam();
    const Observed run = this->run(c);
    if (!skipped_.empty()) {
        GTEST_SKIP() << skipped_;
    }
    const bool atTerminal =
        c.setup == Setup::kSignalAtTerminal || c.setup == Setup::kIgnoredSignalAtTerminal;
    std::string out;
    if (c.out == Out::kCompletion) {
        out = atTerminal ? kLongDone : kDone;
    } else if (c.out == Out::kSummary) {
        out = summary_;
    }
    EXPECT_EQ(run.status, c.status) << run.err;
    EXPECT_EQ(run.out, out);
    EXPECT_EQ(run.err, replacePath(c.err, fifoPath_));
    if (c.status == 0 && c.out == Out::kCompletion && !atTerminal) {
        EXPECT_TRUE(readFile(outPath_) == readFile(referencePath_))
            << "the archive differs from that of a plain run";
    }
}

INSTANTIATE_TEST_SUITE_P(Table, SpecialInputTest, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<SpecialCase>& param) {
                             return std::string(param.param.name);
                         });

// The bytes left are tested after the export limit: an array that would
// exceed it says so first, as its read would, however little the cache holds.
TEST(BytesLeftTest, ExportLimitComesFirst) {
    std::istringstream nothing("");
    try {
        CacheStream(nothing).readArray<Imath::V2f>(2 * std::uint64_t{50000001});
        ADD_FAILURE() << "no failure";
    } catch (const std::runtime_error& failure) {
        EXPECT_STREQ(failure.what(), "Cache array exceeds export limit");
    }
    try {
        CacheStream(nothing).readArray<Imath::V2f>(2 * std::uint64_t{50000000});
        ADD_FAILURE() << "no failure";
    } catch (const std::runtime_error& failure) {
        EXPECT_STREQ(failure.what(), "Truncated cache array");
    }
}

}  // namespace
}  // namespace qrv::testing
