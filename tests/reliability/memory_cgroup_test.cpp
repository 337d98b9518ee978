// Runs under a memory cgroup's limit, a farm's task: the kernel refuses no
// memory there, it kills the process that takes too much. The memory-limit
// table runs under limits in steps of 1 MiB, from half the export's peak
// resident memory without a limit (P) to P + max(8 MiB, 5 %), each run in a
// cgroup of its own: every run ends with status 0, or with status 1 and
// "std::bad_alloc" on one line, never by the kernel's kill, and every archive
// left opens, its headers read to the end; from the top of that range the
// export completes.
#include <fcntl.h>
#include <sched.h>
#include <sys/ptrace.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <iostream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cache_builder.h"
#include "memory_limit_scenes.h"
#include "reliability_support.h"
#include "test_files.h"

namespace qrv::testing {

using namespace builder;

namespace {

constexpr std::uint64_t kMiB = std::uint64_t{1} << 20;
constexpr char kAllocationFailure[] = "std::bad_alloc\n";
constexpr long kTmpfsMagic = 0x01021994;

std::vector<std::string> linesOf(const std::string& path) {
    std::ifstream file(path);
    std::vector<std::string> lines;
    for (std::string line; std::getline(file, line);) {
        lines.push_back(line);
    }
    return lines;
}

std::vector<std::string> split(const std::string& text, char separator) {
    std::vector<std::string> words;
    std::istringstream in(text);
    for (std::string word; std::getline(in, word, separator);) {
        words.push_back(word);
    }
    return words;
}

bool contains(const std::vector<std::string>& words, const std::string& word) {
    return std::find(words.begin(), words.end(), word) != words.end();
}

// Where this process may make memory cgroups of its own: below its own cgroup
// in cgroup v1's memory hierarchy, or in cgroup v2's where the memory
// controller is handed down to it.
struct Hierarchy {
    std::string directory;  // the process's own cgroup
    bool v2 = false;
};

std::optional<Hierarchy> hierarchyUnder(const std::string& mountPoint, const std::string& root,
                                        const std::string& own, bool v2) {
    if (own.compare(0, root.size(), root) != 0) {
        return std::nullopt;
    }
    Hierarchy hierarchy{mountPoint + (root == "/" ? own : own.substr(root.size())), v2};
    const std::string probe = hierarchy.directory + "/qrv_probe_" + std::to_string(::getpid());
    if (::mkdir(probe.c_str(), 0755) != 0) {
        return std::nullopt;
    }
    struct stat limitFile {};
    const bool limits =
        ::stat((probe + (v2 ? "/memory.max" : "/memory.limit_in_bytes")).c_str(), &limitFile) == 0;
    ::rmdir(probe.c_str());
    return limits ? std::optional<Hierarchy>(hierarchy) : std::nullopt;
}

std::optional<Hierarchy> writableMemoryHierarchy() {
    std::string ownV1;
    std::string ownV2;
    for (const std::string& line : linesOf("/proc/self/cgroup")) {
        const std::vector<std::string> fields = split(line, ':');
        if (fields.size() == 3 && fields[0] == "0" && fields[1].empty()) {
            ownV2 = fields[2];
        } else if (fields.size() == 3 && contains(split(fields[1], ','), "memory")) {
            ownV1 = fields[2];
        }
    }
    for (const std::string& line : linesOf("/proc/self/mountinfo")) {
        const std::vector<std::string> fields = split(line, ' ');
        const auto dash = std::find(fields.begin(), fields.end(), "-");
        if (fields.size() < 5 || fields.end() - dash < 4) {
            continue;
        }
        const std::string& type = *(dash + 1);
        const std::vector<std::string> options = split(*(dash + 3), ',');
        std::optional<Hierarchy> found;
        if (type == "cgroup" && contains(options, "memory") && !ownV1.empty()) {
            found = hierarchyUnder(fields[4], fields[3], ownV1, false);
        } else if (type == "cgroup2" && !ownV2.empty()) {
            found = hierarchyUnder(fields[4], fields[3], ownV2, true);
        }
        if (found) {
            return found;
        }
    }
    return std::nullopt;
}

bool writeText(const std::string& path, const std::string& text) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    const bool written = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    return ::close(fd) == 0 && written;
}

// A memory cgroup of the test's own with a limit, removed when this goes.
class MemoryCgroup {
public:
    MemoryCgroup(const Hierarchy& hierarchy, const std::string& name, std::uint64_t limit)
        : directory_(hierarchy.directory + "/" + name) {
        if (::mkdir(directory_.c_str(), 0755) != 0) {
            ADD_FAILURE() << "cannot make " << directory_ << ": " << std::strerror(errno);
            return;
        }
        made_ = true;
        const std::string file = hierarchy.v2 ? "/memory.max" : "/memory.limit_in_bytes";
        EXPECT_TRUE(writeText(directory_ + file, std::to_string(limit))) << directory_ << file;
    }

    // The processes that ran in it have ended and been waited for: the
    // directory goes as soon as the kernel has let go of them.
    ~MemoryCgroup() {
        if (!made_) {
            return;
        }
        for (int attempt = 0; ::rmdir(directory_.c_str()) != 0; ++attempt) {
            if (errno != EBUSY || attempt == 1000) {
                ADD_FAILURE() << "cannot remove " << directory_ << ": " << std::strerror(errno);
                return;
            }
            ::usleep(1000);
        }
    }

    MemoryCgroup(const MemoryCgroup&) = delete;
    MemoryCgroup& operator=(const MemoryCgroup&) = delete;

    std::string processes() const { return directory_ + "/cgroup.procs"; }

private:
    std::string directory_;
    bool made_ = false;
};

std::vector<int> allowedProcessors() {
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    std::vector<int> processors;
    if (::sched_getaffinity(0, sizeof allowed, &allowed) == 0) {
        for (std::size_t cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
            if (CPU_ISSET(cpu, &allowed)) {
                processors.push_back(static_cast<int>(cpu));
            }
        }
    }
    return processors;
}

// The peak resident memory of an export of `cache` on `processors`, without a
// limit: the kernel's high-water mark of the program's own memory, read as
// the traced program stops on its way out. (The peak that wait4 reports
// holds this process's own, which the child was a copy of before the exec.)
std::uint64_t peakResidentBytes(const std::vector<int>& processors, const std::string& cache,
                                const std::string& archive) {
    const std::string program = exporterPath();
    std::vector<std::string> words = {program, cache, archive};
    std::vector<char*> argv;
    for (std::string& word : words) {
        argv.push_back(word.data());
    }
    argv.push_back(nullptr);
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    for (const int processor : processors) {
        CPU_SET(static_cast<std::size_t>(processor), &allowed);
    }
    const pid_t child = ::fork();
    if (child == 0) {
        const int null = ::open("/dev/null", O_WRONLY);
        if (null >= 0 && ::dup2(null, STDOUT_FILENO) >= 0 && ::dup2(null, STDERR_FILENO) >= 0 &&
            ::sched_setaffinity(0, sizeof allowed, &allowed) == 0 &&
            ::ptrace(PTRACE_TRACEME, 0, nullptr, nullptr) == 0) {
            ::execv(argv[0], argv.data());
        }
        ::_exit(127);
    }
    int status = 0;
    if (child < 0 || ::waitpid(child, &status, 0) != child || !WIFSTOPPED(status) ||
        ::ptrace(PTRACE_SETOPTIONS, child, nullptr, PTRACE_O_TRACEEXIT) != 0) {
        ADD_FAILURE() << "cannot trace " << program;
        return 0;
    }
    std::uint64_t peak = 0;
    // on to the stop on the way out, passing on any signal that stops it
    // before
    int signal = 0;
    while (::ptrace(PTRACE_CONT, child, nullptr, signal) == 0 &&
           ::waitpid(child, &status, 0) == child && WIFSTOPPED(status)) {
        signal = 0;
        if (status >> 8 == (SIGTRAP | (PTRACE_EVENT_EXIT << 8))) {
            for (const std::string& line : linesOf("/proc/" + std::to_string(child) + "/status")) {
                if (line.compare(0, 6, "VmHWM:") == 0) {
                    peak = std::stoull(line.substr(6)) * 1024;
                }
            }
        } else {
            signal = WSTOPSIG(status);
        }
    }
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
    return peak;
}

std::string inMiB(std::uint64_t bytes) {
    std::ostringstream text;
    text.precision(3);
    text << static_cast<double>(bytes) / static_cast<double>(kMiB) << " MiB";
    return text.str();
}

// The parameter: how many processors each run may use (one poses in line,
// two pose on a second thread).
class MemoryCgroupTest : public ::testing::TestWithParam<int> {
protected:
    void SetUp() override {
#if defined(QRV_SANITIZER_BUILD)
        GTEST_SKIP() << "the sanitizer's allocator is not the program's own: its memory is not "
                        "counted, and the kernel kills the process that crosses a cgroup's limit";
#endif
        hierarchy_ = writableMemoryHierarchy();
        if (!hierarchy_) {
            GTEST_SKIP() << "no memory cgroup hierarchy in which this process may make cgroups "
                            "(cgroup v1's memory controller, or cgroup v2 with the memory "
                            "controller handed down to its cgroup)";
        }
        struct statfs scratch {};
        if (::statfs(dir_.path().c_str(), &scratch) == 0 && scratch.f_type == kTmpfsMagic) {
            GTEST_SKIP() << dir_.path() << " is on tmpfs, whose pages a memory cgroup charges "
                         << "and cannot reclaim: the archives would count against the limits";
        }
        processors_ = allowedProcessors();
        if (processors_.size() < processorCount()) {
            GTEST_SKIP() << "fewer than " << GetParam() << " processors to run on";
        }
    }

    // Each run on processors of its own, where the machine has enough.
    Launch exportOn(std::size_t run, const std::string& cache, const std::string& archive) const {
        Launch launch = exporterLaunch({cache, archive});
        for (std::size_t k = 0; k < processorCount(); ++k) {
            launch.processors.push_back(
                processors_[(run * processorCount() + k) % processors_.size()]);
        }
        return launch;
    }

    void sweep(const TableScene& table);

    std::size_t processorCount() const { return static_cast<std::size_t>(GetParam()); }

    std::optional<Hierarchy> hierarchy_;
    std::vector<int> processors_;
    ScratchDir dir_;
};

void MemoryCgroupTest::sweep(const TableScene& table) {
    SCOPED_TRACE(table.name);
    const CacheScene scene = table.scene();
    const std::string done =
        "Alembic Ogawa export completed: " + std::to_string(scene.meshes.size()) + " meshes, " +
        std::to_string(scene.poseCount) + " poses at " + std::to_string(scene.fps) + " FPS.\n";
    const std::string cache = dir_.file("cache.bin");
    writeFile(cache, buildCache(scene).bytes);
    const std::uint64_t peak =
        peakResidentBytes(exportOn(0, cache, "").processors, cache, dir_.file("unlimited.abc"));
    ASSERT_GT(peak, 0U);
    ::unlink(dir_.file("unlimited.abc").c_str());
    const std::uint64_t low = peak / 2 / kMiB * kMiB;
    const std::uint64_t band = std::max(8 * kMiB, peak / 20);
    const std::uint64_t high = (peak + band + kMiB - 1) / kMiB * kMiB;

    std::vector<std::uint64_t> limits;
    for (std::uint64_t limit = low; limit <= high; limit += kMiB) {
        limits.push_back(limit);
    }
    std::vector<RunResult> runs;
    std::vector<bool> archiveLeft;
    int failedWithArchive = 0;
    // a batch at a time, so that no more than a batch of cgroups and of
    // archives exists at once
    const std::size_t batch = 4 * parallelRuns();
    for (std::size_t first = 0; first < limits.size(); first += batch) {
        const std::size_t end = std::min(first + batch, limits.size());
        std::vector<std::unique_ptr<MemoryCgroup>> cgroups;
        std::vector<Launch> launches;
        for (std::size_t i = first; i < end; ++i) {
            cgroups.push_back(std::make_unique<MemoryCgroup>(
                *hierarchy_, "qrv_test_" + std::to_string(::getpid()) + "_" + std::to_string(i),
                limits[i]));
            launches.push_back(exportOn(i, cache, dir_.file(std::to_string(i) + ".abc")));
            launches.back().cgroupProcesses = cgroups.back()->processes();
        }
        const std::vector<RunResult> batchRuns = launch::runAll(launches, parallelRuns());
        for (std::size_t r = 0; r < batchRuns.size(); ++r) {
            const RunResult& run = batchRuns[r];
            const std::string where = "under " + inMiB(limits[first + r]);
            SCOPED_TRACE(where);
            const std::string archive = dir_.file(std::to_string(first + r) + ".abc");
            if (run.exitStatus == 0) {
                EXPECT_EQ(run.out, done);
                EXPECT_EQ(run.err, "");
            } else if (run.exitStatus == 1) {
                EXPECT_EQ(run.out, "");
                EXPECT_EQ(run.err, kAllocationFailure);
                failedWithArchive += fileExists(archive) ? 1 : 0;
            } else {
                ADD_FAILURE() << "status " << run.exitStatus << " (the kernel's kill is 137), "
                              << "standard error: " << run.err;
            }
            archiveLeft.push_back(fileExists(archive));
            if (archiveLeft.back()) {
                EXPECT_EQ(readError(archive), "");
                ::unlink(archive.c_str());
            }
            runs.push_back(run);
        }
    }

    // the lowest limit from which every run completed, and what the runs
    // below it did
    std::size_t lowest = runs.size();
    while (lowest > 0 && runs[lowest - 1].exitStatus == 0) {
        --lowest;
    }
    std::cout << table.name << ", " << GetParam() << " processor(s): P " << inMiB(peak)
              << ", swept " << inMiB(low) << " to " << inMiB(high) << "; completes from "
              << (lowest < runs.size() ? inMiB(limits[lowest]) : std::string("none")) << "; below:";
    for (std::size_t i = 0; i < lowest; ++i) {
        const int status = runs[i].exitStatus;
        std::cout << ' ' << limits[i] / kMiB << ':'
                  << (status == 0      ? "completed"
                      : status != 1    ? "killed"
                      : archiveLeft[i] ? "failed"
                                       : "failed-before-the-archive");
    }
    std::cout << '\n';
    // from P + max(8 MiB, 5 %) up the export completes, and the sweep
    // reached into the export itself: runs failed with an archive
    EXPECT_EQ(runs.back().exitStatus, 0) << "under " << inMiB(limits.back());
    EXPECT_GT(failedWithArchive, 0);
}

TEST_P(MemoryCgroupTest, TableEndsWithOneLineAndAClosedArchive) {
    for (const TableScene& table : memoryLimitTable()) {
        sweep(table);
    }
}

INSTANTIATE_TEST_SUITE_P(Processors, MemoryCgroupTest, ::testing::Values(1, 2),
                         [](const ::testing::TestParamInfo<int>& processors) {
                             return processors.param == 1 ? "OneProcessor" : "TwoProcessors";
                         });

}  // namespace

}  // namespace qrv::testing
