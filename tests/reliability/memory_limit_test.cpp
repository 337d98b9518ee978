// Runs under an address-space limit (RLIMIT_AS), swept in fine steps across
// the whole range where they fail: wherever an allocation fails, the run ends
// with "std::bad_alloc" on one line and status 1, and leaves a closed archive
// that the library reads back, or none. Never a signal, never a second line.
#include <elf.h>
#include <sys/ptrace.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <exception>
#include <fstream>
#include <functional>
#include <iostream>
#include <memory>
#include <new>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cache_builder.h"
#include "memory/array.h"
#include "memory/reserve.h"
#include "memory_limit_scenes.h"
#include "reliability_support.h"
#include "test_files.h"

namespace qrv::testing {

using namespace builder;

namespace {

constexpr rlim_t kMiB = rlim_t{1} << 20;
constexpr char kAllocationFailure[] = "std::bad_alloc\n";
constexpr char kTinyDone[] = "Alembic Ogawa export completed: 1 meshes, 1 poses at 24 FPS.\n";
// the statically linked C library's own line when it has no room for a
// thread's local storage at start-up, before the program's code runs
constexpr char kStaticStartUpFailure[] = "Fatal glibc error: Cannot allocate TLS block\n";

// Limits tried in a sweep; the step between them follows from the range.
constexpr std::size_t kSweepRuns = 96;

// Where the system places the program's mappings (address-space layout
// randomisation) moves the lowest limit at which an export completes: by up
// to 6 MiB, measured over thousands of runs, and doc/memory.md promises that
// every run completes 8 MiB above it. A sweep goes on that far past a limit
// at which one run completed, so that its top completes by construction.
constexpr rlim_t kLayoutBand = 8 * kMiB;

CacheScene tinyScene() {
    CacheScene scene;
    scene.meshes = {triangleMesh("tiny")};
    return scene;
}

std::vector<rlim_t> evenlySpaced(rlim_t low, rlim_t high, std::size_t count) {
    std::vector<rlim_t> limits;
    for (std::size_t i = 0; i < count; ++i) {
        limits.push_back(low + (high - low) * i / (count - 1));
    }
    return limits;
}

std::string inMiB(rlim_t limit) {
    std::ostringstream text;
    text << static_cast<double>(limit) / static_cast<double>(kMiB) << " MiB";
    return text.str();
}

// Whether the kernel maps the executable under test (and, for a dynamically
// linked one, its loader) under `limit`: with a limit too small for that the
// exec fails, and once the old image is gone the kernel ends the process by a
// signal, before any code of the program has run. Traced, the child stops at
// its first instruction after a successful exec instead.
bool kernelLoadsUnder(rlim_t limit) {
    const std::string program = exporterPath();
    char* const argv[] = {const_cast<char*>(program.c_str()), nullptr};
    const pid_t child = ::fork();
    if (child == 0) {
        const rlimit addressSpace{limit, limit};
        if (::setrlimit(RLIMIT_AS, &addressSpace) == 0 &&
            ::ptrace(PTRACE_TRACEME, 0, nullptr, nullptr) == 0) {
            ::execv(argv[0], argv);
        }
        ::_exit(127);
    }
    int status = 0;
    if (child < 0 || ::waitpid(child, &status, 0) != child) {
        ADD_FAILURE() << "cannot start " << program;
        return false;
    }
    const bool loaded = WIFSTOPPED(status) && WSTOPSIG(status) == SIGTRAP;
    if (WIFSTOPPED(status)) {
        ::kill(child, SIGKILL);
        ::waitpid(child, &status, 0);
    }
    return loaded;
}

// The lowest limit above `low`, to 64 KiB, under which `holds` holds, by
// bisection: for what takes the same mappings whatever else the program will
// do, so that it holds under every higher limit.
rlim_t lowestLimit(rlim_t low, const std::function<bool(rlim_t)>& holds, const char* what) {
    rlim_t high = 64 * kMiB;
    if (!holds(high)) {
        ADD_FAILURE() << what << " not under " << inMiB(high);
        return high;
    }
    while (high - low > kMiB / 16) {
        const rlim_t middle = low + (high - low) / 2;
        (holds(middle) ? high : low) = middle;
    }
    return high;
}

// The lowest limit under which the kernel loads the executable.
rlim_t loadLimit() { return lowestLimit(0, kernelLoadsUnder, "the kernel loads the program"); }

// The dynamic loader that the executable names (PT_INTERP), or "" for a
// statically linked one.
std::string interpreterOf(const std::string& program) {
    const std::string image = readFile(program);
    Elf64_Ehdr header{};
    if (image.size() < sizeof header) {
        return "";
    }
    std::memcpy(&header, image.data(), sizeof header);
    for (std::size_t i = 0; i < header.e_phnum; ++i) {
        Elf64_Phdr segment{};
        const std::size_t at = header.e_phoff + i * header.e_phentsize;
        if (at + sizeof segment > image.size()) {
            break;
        }
        std::memcpy(&segment, image.data() + at, sizeof segment);
        if (segment.p_type == PT_INTERP && segment.p_offset + segment.p_filesz <= image.size()) {
            return std::string(image.data() + segment.p_offset).substr(0, segment.p_filesz - 1);
        }
    }
    return "";
}

// The lowest limit under which the program itself runs: a run
// without arguments ends with one line and status 1 (the usage, or, with too
// little room for its reserve, "std::bad_alloc"), not in the loader. Below
// the lowest limit at which anything is created.
rlim_t programLimit() {
    const auto runs = [](rlim_t limit) {
        Launch launch = exporterLaunch({});
        launch.addressSpaceLimit = limit;
        const RunResult run = launch::run(launch);
        return run.exitStatus == 1 && isOneLine(run.err);
    };
    return lowestLimit(loadLimit(), runs, "the program runs");
}

struct Outcomes {
    int completed = 0;
    int failedWithArchive = 0;
    int failedWithoutArchive = 0;
};

class MemoryLimitTest : public ::testing::Test {
protected:
    void SetUp() override {
#ifdef QRV_ADDRESS_SANITIZER
        GTEST_SKIP() << "AddressSanitizer cannot run under an address-space limit";
#endif
        writeFile(tinyPath_, buildCache(tinyScene()).bytes);
    }

    Launch exportUnder(rlim_t limit, const std::string& cache, const std::string& archive) const {
        Launch launch = exporterLaunch({cache, archive});
        launch.addressSpaceLimit = limit;
        return launch;
    }

    // The lowest limit, in steps of 1 MiB, at which the tiny scene exports.
    rlim_t tinyExportLimit() const {
        for (rlim_t limit = 4 * kMiB; limit <= 256 * kMiB; limit += kMiB) {
            if (exportsUnder(limit, tinyPath_)) {
                return limit;
            }
        }
        ADD_FAILURE() << "the tiny scene does not export under 256 MiB";
        return 256 * kMiB;
    }

    // A limit at which `cache` exported once, within 1 MiB of the lowest at
    // which it did, by bisection above `low`.
    rlim_t exportLimit(rlim_t low, const std::string& cache) const {
        rlim_t high = low + 64 * kMiB;
        while (!exportsUnder(high, cache)) {
            low = high;
            high *= 2;
            if (high > 16384 * kMiB) {
                ADD_FAILURE() << "no export under 16 GiB";
                return high;
            }
        }
        while (high - low > kMiB) {
            const rlim_t middle = low + (high - low) / 2;
            (exportsUnder(middle, cache) ? high : low) = middle;
        }
        return high;
    }

    bool exportsUnder(rlim_t limit, const std::string& cache) const {
        return launch::run(exportUnder(limit, cache, dir_.file("probe.abc"))).exitStatus == 0;
    }

    // Exports `scene` under limits from the lowest at which the program runs
    // at all (it fails there before it creates anything) up to where every
    // run completes, and checks every run and every archive; at least 8 runs
    // must fail after the archive exists.
    void sweepExport(const CacheScene& scene, const std::string& done);

    ScratchDir dir_;
    const std::string tinyPath_ = dir_.file("tiny.bin");
};

// What an archive left by a failed run must allow: the inspection reads it to
// the end, or fails with a line of its own, as for a mesh that got no sample.
// It must not find it unreadable or damaged.
void expectReadable(const RunResult& inspection, const std::string& where) {
    SCOPED_TRACE(where);
    if (inspection.exitStatus == 0) {
        EXPECT_EQ(summaryShape(inspection.out), SummaryShape::kWholeLine) << inspection.out;
        EXPECT_EQ(inspection.err, "");
        return;
    }
    EXPECT_EQ(inspection.exitStatus, 1);
    EXPECT_TRUE(isOneLine(inspection.err)) << inspection.err;
    EXPECT_EQ(inspection.err.find("could not be opened"), std::string::npos) << inspection.err;
    EXPECT_EQ(inspection.err.find("damaged"), std::string::npos) << inspection.err;
}

void MemoryLimitTest::sweepExport(const CacheScene& scene, const std::string& done) {
    const std::string cachePath = dir_.file("cache.bin");
    writeFile(cachePath, buildCache(scene).bytes);
    // a sixth of the runs up to where a tiny export completes, the rest from
    // there to where every run of this one does
    const rlim_t low = programLimit();
    const rlim_t tiny = tinyExportLimit();
    const rlim_t high = exportLimit(tiny, cachePath) + kLayoutBand;
    std::vector<rlim_t> limits = evenlySpaced(low, tiny, kSweepRuns / 6);
    limits.pop_back();
    for (const rlim_t limit : evenlySpaced(tiny, high, kSweepRuns - limits.size())) {
        limits.push_back(limit);
    }

    std::vector<std::string> archives;
    std::vector<Launch> launches;
    for (std::size_t i = 0; i < limits.size(); ++i) {
        archives.push_back(dir_.file("out" + std::to_string(i) + ".abc"));
        launches.push_back(exportUnder(limits[i], cachePath, archives.back()));
    }
    const std::vector<RunResult> runs = launch::runAll(launches, parallelRuns());

    Outcomes outcomes;
    std::vector<Launch> inspections;
    std::vector<std::string> inspected;
    for (std::size_t i = 0; i < runs.size(); ++i) {
        const RunResult& run = runs[i];
        const std::string where = "under " + inMiB(limits[i]);
        SCOPED_TRACE(where);
        if (run.exitStatus != 0 && run.exitStatus != 1) {
            ADD_FAILURE() << "status " << run.exitStatus << ", standard error: " << run.err;
            continue;
        }
        if (run.exitStatus == 0) {
            EXPECT_EQ(run.out, done);
            EXPECT_EQ(run.err, "");
            ++outcomes.completed;
        } else {
            EXPECT_EQ(run.out, "");
            EXPECT_EQ(run.err, kAllocationFailure);
            if (fileExists(archives[i])) {
                ++outcomes.failedWithArchive;
            } else {
                ++outcomes.failedWithoutArchive;
            }
        }
        if (fileExists(archives[i])) {
            inspections.push_back(exporterLaunch({"--inspect", archives[i]}));
            inspected.push_back(where);
        }
    }
    const std::vector<RunResult> readBack = launch::runAll(inspections, parallelRuns());
    for (std::size_t i = 0; i < readBack.size(); ++i) {
        expectReadable(readBack[i], inspected[i]);
    }

    std::cout << "swept " << inMiB(low) << " to " << inMiB(high) << ": " << outcomes.completed
              << " completed, " << outcomes.failedWithArchive << " failed with an archive, "
              << outcomes.failedWithoutArchive << " failed before the archive\n";
    // the sweep reached the export's whole range: failures before and while
    // the archive is written, and completion at the top
    EXPECT_EQ(runs.front().exitStatus, 1);
    EXPECT_FALSE(fileExists(archives.front()));
    EXPECT_EQ(runs.back().exitStatus, 0);
    EXPECT_GE(outcomes.failedWithArchive, 8);
}

// Names that add up to megabytes, under limits in steps of 1 MiB from where
// a tiny export completes to where every run of this one does: closing the
// archive must never run out of memory, in a destructor, on the way out of a
// failure or at the end of a complete export. Every run ends with status 0,
// or status 1 and one line, and every archive left opens.
TEST_F(MemoryLimitTest, LongNamesFailWithOneLineAndAClosedArchive) {
    const struct {
        const char* what;
        std::uint32_t meshes;
        std::size_t nameBytes;
        bool failingLast;
    } cases[] = {
        {"8 names of 1 MiB", 8, std::size_t{1} << 20, false},
        {"10,000 names of 1,000 bytes", 10000, 1000, false},
        {"10,000 names of 600 bytes", 10000, 600, false},
        {"8 names of 1 MiB and a ninth mesh that fails", 8, std::size_t{1} << 20, true},
    };
    const rlim_t tiny = tinyExportLimit();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // the limits reach as far above a complete export of the meshes as
        // the layout band: the failing mesh fails with its own message there
        const std::string cachePath = dir_.file("cache.bin");
        writeFile(cachePath, buildCache(longNames(c.meshes, c.nameBytes, false)).bytes);
        const rlim_t high = exportLimit(tiny, cachePath) + kLayoutBand;
        const std::string done = "Alembic Ogawa export completed: " + std::to_string(c.meshes) +
                                 " meshes, 1 poses at 24 FPS.\n";
        // the one line of a failure that is not the limit's
        const std::string ownFailure =
            c.failingLast ? "Polygon index out of bounds\n" : kAllocationFailure;
        if (c.failingLast) {
            writeFile(cachePath, buildCache(longNames(c.meshes, c.nameBytes, true)).bytes);
        }

        std::vector<rlim_t> limits;
        for (rlim_t limit = tiny; limit <= high; limit += kMiB) {
            limits.push_back(limit);
        }
        Outcomes outcomes;
        RunResult top;
        // a batch at a time, so that no more than a batch of archives of
        // megabytes lies on the disk
        const std::size_t batch = 4 * parallelRuns();
        for (std::size_t first = 0; first < limits.size(); first += batch) {
            std::vector<Launch> launches;
            std::vector<std::string> archives;
            for (std::size_t i = first; i < std::min(first + batch, limits.size()); ++i) {
                archives.push_back(dir_.file("out" + std::to_string(i) + ".abc"));
                launches.push_back(exportUnder(limits[i], cachePath, archives.back()));
            }
            const std::vector<RunResult> runs = launch::runAll(launches, parallelRuns());
            for (std::size_t r = 0; r < runs.size(); ++r) {
                const RunResult& run = runs[r];
                SCOPED_TRACE("under " + inMiB(limits[first + r]));
                top = run;
                EXPECT_TRUE(run.exitStatus == 0 || run.exitStatus == 1)
                    << "status " << run.exitStatus << ", standard error: " << run.err;
                if (run.exitStatus == 0) {
                    EXPECT_FALSE(c.failingLast);
                    EXPECT_EQ(run.out, done);
                    EXPECT_EQ(run.err, "");
                    ++outcomes.completed;
                } else {
                    EXPECT_EQ(run.out, "");
                    EXPECT_TRUE(run.err == kAllocationFailure || run.err == ownFailure) << run.err;
                    ++(fileExists(archives[r]) ? outcomes.failedWithArchive
                                               : outcomes.failedWithoutArchive);
                }
                if (fileExists(archives[r])) {
                    EXPECT_EQ(readError(archives[r]), "");
                    ::unlink(archives[r].c_str());
                }
            }
        }
        std::cout << c.what << ": swept " << inMiB(tiny) << " to " << inMiB(high) << ": "
                  << outcomes.completed << " completed, " << outcomes.failedWithArchive
                  << " failed with an archive, " << outcomes.failedWithoutArchive
                  << " failed before the archive\n";
        // the top of the range ends as the cache does without a limit
        EXPECT_EQ(top.exitStatus, c.failingLast ? 1 : 0);
        EXPECT_EQ(c.failingLast ? top.err : top.out, c.failingLast ? ownFailure : done);
        EXPECT_GE(outcomes.failedWithArchive, 8);
    }
}

TEST_F(MemoryLimitTest, ExportOfManySamplesFailsWithOneLineAndAClosedArchive) {
    sweepExport(manySamples(),
                "Alembic Ogawa export completed: 16 meshes, 3601 poses at 24 FPS.\n");
}

TEST_F(MemoryLimitTest, ExportOfManyFaceSetsFailsWithOneLineAndAClosedArchive) {
    sweepExport(manyFaceSets(), "Alembic Ogawa export completed: 1 meshes, 24 poses at 24 FPS.\n");
}

TEST_F(MemoryLimitTest, ExportWithASecondThreadFailsWithOneLineAndAClosedArchive) {
    sweepExport(overlappedSamples(),
                "Alembic Ogawa export completed: 2 meshes, 120 poses at 24 FPS.\n");
}

// From the lowest limit at which the kernel loads the program up to the one
// at which a tiny export completes: every run that the program itself starts
// fails on one line with status 1 (or, near the top, completes), never by a
// signal: the allocator would crash where it has no room to start, and a
// statically linked program starts it in the C library's own start-up. A
// dynamically linked program's loader comes first: where it cannot map the
// program's libraries (it fails the same way when it only lists them, under
// the same limit) the run is the loader's, with a line of its own or a crash.
// A statically linked program has no loader, but its C library sets up the
// thread-local storage before any of the program's code: right above the
// lowest limit at which the kernel loads it, that may find no room, and the
// run is the C library's, with its own line and status 127.
TEST_F(MemoryLimitTest, TooLittleRoomToStartFailsWithOneLine) {
    const rlim_t first = loadLimit();
    const rlim_t floor = tinyExportLimit();
    const std::string loader = interpreterOf(exporterPath());
    std::vector<Launch> launches;
    std::vector<rlim_t> limits;
    for (rlim_t limit = first; limit < floor; limit += kMiB / 4) {
        limits.push_back(limit);
        launches.push_back(exportUnder(limit, tinyPath_, dir_.file("out.abc")));
        launches.back().args = {"--inspect", dir_.file("missing.abc")};
        launches.push_back(exportUnder(limit, tinyPath_, dir_.file("out.abc")));
        launches.push_back(launches.back());
        launches.back().program = loader.empty() ? "/bin/true" : loader;
        launches.back().args = {"--list", exporterPath()};
    }
    const std::vector<RunResult> runs = launch::runAll(launches, parallelRuns());
    int refused = 0;
    int loaders = 0;
    for (std::size_t i = 0; i < runs.size(); i += 3) {
        SCOPED_TRACE("under " + inMiB(limits[i / 3]));
        if (!loader.empty() && runs[i + 2].exitStatus != 0) {
            ++loaders;  // the loader's own failure, before the program exists
            continue;
        }
        const auto startUpFailed = [](const RunResult& run) {
            return run.exitStatus == 127 && run.err == kStaticStartUpFailure;
        };
        if (loader.empty() && (startUpFailed(runs[i]) || startUpFailed(runs[i + 1]))) {
            ++loaders;  // the C library's start-up, before the program exists
            continue;
        }
        for (std::size_t r = i; r < i + 2; ++r) {
            const RunResult& run = runs[r];
            if (run.exitStatus == 0 && r == i + 1) {
                // near the top, with room enough: the export completed
                EXPECT_EQ(run.out, kTinyDone);
                continue;
            }
            EXPECT_EQ(run.exitStatus, 1) << run.err;
            EXPECT_TRUE(isOneLine(run.err)) << run.err;
            refused += run.err == kAllocationFailure ? 1 : 0;
        }
    }
    std::cout << "swept " << inMiB(first) << " (the kernel loads the program) to " << inMiB(floor)
              << ": " << refused << " runs refused with \"std::bad_alloc\", " << loaders
              << " limits under which the loader could not map the libraries or the C library"
                 " could not start\n";
    EXPECT_GT(refused, 0);
}

TEST_F(MemoryLimitTest, InspectionReportsTheFailedAllocation) {
    const std::string cachePath = dir_.file("cache.bin");
    writeFile(cachePath, buildCache(manySamples()).bytes);
    const std::string archive = dir_.file("complete.abc");
    ASSERT_EQ(runExporter({cachePath, archive}).exitStatus, 0);
    const RunResult unlimited = runExporter({"--inspect", archive});
    ASSERT_EQ(unlimited.exitStatus, 0) << unlimited.err;

    // the inspection maps the whole archive: its range reaches past the floor
    // by the archive's size
    const rlim_t low = programLimit();
    const rlim_t high = tinyExportLimit() + readFile(archive).size() + 8 * kMiB;
    const std::vector<rlim_t> limits = evenlySpaced(low, high, kSweepRuns);
    std::vector<Launch> launches;
    for (const rlim_t limit : limits) {
        Launch launch = exporterLaunch({"--inspect", archive});
        launch.addressSpaceLimit = limit;
        launches.push_back(launch);
    }
    const std::vector<RunResult> runs = launch::runAll(launches, parallelRuns());

    int completed = 0;
    int failed = 0;
    for (std::size_t i = 0; i < runs.size(); ++i) {
        const RunResult& run = runs[i];
        SCOPED_TRACE("under " + inMiB(limits[i]));
        if (run.exitStatus != 0 && run.exitStatus != 1) {
            ADD_FAILURE() << "status " << run.exitStatus << ", standard error: " << run.err;
            continue;
        }
        if (run.exitStatus == 0) {
            EXPECT_EQ(run.out, unlimited.out);
            EXPECT_EQ(run.err, "");
            ++completed;
        } else {
            // what was written before the failure is the start of the line
            EXPECT_NE(summaryShape(run.out), SummaryShape::kMalformed) << run.out;
            EXPECT_EQ(run.err, kAllocationFailure);
            ++failed;
        }
    }
    std::cout << "swept " << inMiB(low) << " to " << inMiB(high) << ": " << completed
              << " completed, " << failed << " failed\n";
    EXPECT_GT(completed, 0);
    EXPECT_GT(failed, 0);
}

constexpr std::size_t kBlock = std::size_t{64} << 10;

// Address space the process holds now, in bytes.
rlim_t addressSpaceInUse() {
    std::ifstream statm("/proc/self/statm");
    rlim_t pages = 0;
    statm >> pages;
    return pages * static_cast<rlim_t>(::sysconf(_SC_PAGESIZE));
}

// Holds blocks taken from the allocator, and frees them at its end.
class Blocks {
public:
    Blocks() { blocks_.reserve(4096); }

    void take(std::size_t bytes) {
        for (std::size_t taken = 0; taken < bytes; taken += kBlock) {
            blocks_.emplace_back(new char[kBlock]);
        }
    }

    void takeUntilMemoryRunsOut() {
        while (!memoryRanOut()) {
            take(kBlock);
        }
    }

private:
    std::vector<std::unique_ptr<char[]>> blocks_;
};

// Allocates at its end, as the archive library's destructors do when they
// write the last headers on the way out of a failure.
struct AllocatesWhenUnwound {
    ~AllocatesWhenUnwound() { Blocks().take(kMemoryReserveBytes / 2); }
};

// The child's exit statuses.
enum ReserveOutcome : int {
    kUnwound = 0,
    kNoReserve = 2,
    kNoLimit = 3,
    kNotThrown = 4,
};

// Installs the reserve and runs out of memory under an address-space limit a
// little above what the process holds; then `then(held)`, with the blocks
// taken, whose outcome is the child's.
template <class Then>
int afterMemoryRanOut(Then then) {
    if (!installMemoryReserve()) {
        return kNoReserve;
    }
    Blocks held;
    const rlimit limit{addressSpaceInUse() + 2 * kMiB, RLIM_INFINITY};
    if (::setrlimit(RLIMIT_AS, &limit) != 0) {
        return kNoLimit;
    }
    held.takeUntilMemoryRunsOut();
    return then(held);
}

// Lets the way to the check point take most of the room the first failure
// made, then fails at the check point with an object whose destructor
// allocates.
int unwindAfterTheRetryRoomIsSpent() {
    return afterMemoryRanOut([](Blocks& held) {
        held.take(kMemoryReserveBytes - 2 * kMiB);
        try {
            AllocatesWhenUnwound closesOnTheWayOut;
            throwIfMemoryRanOut();
        } catch (const std::bad_alloc&) {
            return kUnwound;
        }
        return kNotThrown;
    });
}

// Allocates an Array: every allocation of one is a check point, so that no
// step that sizes mesh data goes on once memory has run out.
int allocateAnArrayAfterMemoryRanOut() {
    return afterMemoryRanOut([](Blocks& /*held*/) {
        try {
            const Array<char> storage(1);
        } catch (const std::bad_alloc&) {
            return kUnwound;
        }
        return kNotThrown;
    });
}

// The exit status of `run` in a child process, which must end by exiting.
int inChild(int (*run)()) {
    const pid_t child = ::fork();
    if (child == 0) {
        ::_exit(run());
    }
    int status = 0;
    EXPECT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// However much of the room made by the first failed allocation the run takes
// before its next check point, the unwinding from there has room of its own:
// an allocation in a destructor on the way out must not end the process.
TEST(MemoryReserveTest, UnwindingHasRoomOfItsOwn) {
#ifdef QRV_ADDRESS_SANITIZER
    GTEST_SKIP() << "AddressSanitizer cannot run under an address-space limit";
#endif
    EXPECT_EQ(inChild(unwindAfterTheRetryRoomIsSpent), kUnwound);
}

TEST(MemoryReserveTest, AnArrayAllocatedOnceMemoryRanOutThrows) {
#ifdef QRV_ADDRESS_SANITIZER
    GTEST_SKIP() << "AddressSanitizer cannot run under an address-space limit";
#endif
    EXPECT_EQ(inChild(allocateAnArrayAfterMemoryRanOut), kUnwound);
}

}  // namespace

}  // namespace qrv::testing
