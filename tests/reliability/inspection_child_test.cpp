// The inspection's child process ended from outside: a signal that is not a
// crash (an operator's kill, the kernel's out-of-memory killer) says nothing
// about the archive, and a child whose parent is gone does not live on. And
// the child that cannot be made, or that the kernel would reap unasked.
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <pwd.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cache_builder.h"
#include "reliability_support.h"
#include "test_files.h"
#include "wait_states.h"

namespace qrv::testing {

using namespace builder;

namespace {

// The pid of `parent`'s child, which exists: the one process whose parent it
// is.
pid_t childOf(pid_t parent) {
    pid_t found = -1;
    DIR* proc = ::opendir("/proc");
    if (proc == nullptr) {
        return found;
    }
    while (const dirent* entry = ::readdir(proc)) {
        const pid_t pid = static_cast<pid_t>(std::atoi(entry->d_name));
        std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
        std::string line;
        if (pid <= 0 || !std::getline(stat, line)) {
            continue;
        }
        // pid (comm) state ppid ...: comm may hold spaces, not ')'
        std::istringstream rest(line.substr(line.rfind(')') + 1));
        char state = 0;
        pid_t ppid = 0;
        if (rest >> state >> ppid && ppid == parent) {
            found = pid;
        }
    }
    ::closedir(proc);
    return found;
}

// An archive of so many meshes that the summary outgrows the pipe's buffer:
// the child blocks writing it until the test reads, so it is signalled in the
// middle of its work, once the first bytes of the summary have shown that it
// is there.
class InspectionChildTest : public ::testing::Test {
protected:
    void SetUp() override {
        CacheScene scene;
        for (int m = 0; m < 1500; ++m) {
            scene.meshes.push_back(triangleMesh("mesh_" + std::to_string(m)));
        }
        writeFile(dir_.file("cache.bin"), buildCache(scene).bytes);
        ASSERT_EQ(runExporter({dir_.file("cache.bin"), archive_}).exitStatus, 0);
        openPipe();
    }

    void TearDown() override {
        ::close(ends_[0]);
        ::close(ends_[1]);
    }

    // The smallest buffer the system allows: the summary outgrows it by far.
    void openPipe() {
        ASSERT_EQ(::pipe2(ends_, O_CLOEXEC), 0);
        ::fcntl(ends_[1], F_SETPIPE_SZ, 4096);
    }

    // The inspection's child, once it has written into the pipe (only the
    // child writes there); -1 when the inspection ended before that.
    pid_t writingChild(const launch::Process& inspection) const {
        const ProcessHandle parent(inspection.pid());
        return readyBeforeTheEnd(ends_[0], POLLIN, parent) ? childOf(inspection.pid()) : -1;
    }

    // Starts the inspection with standard output into the pipe.
    Launch inspection() const {
        Launch launch = exporterLaunch({"--inspect", archive_});
        launch.out = launch::Stream::kDescriptor;
        launch.outDescriptor = ends_[1];
        return launch;
    }

    // Reads what is left in the pipe, once no one writes to it any more.
    void drain() {
        ::close(ends_[1]);
        ends_[1] = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
        char buffer[65536];
        while (::read(ends_[0], buffer, sizeof buffer) > 0) {
        }
    }

    ScratchDir dir_;
    const std::string archive_ = dir_.file("many.abc");
    int ends_[2] = {-1, -1};
};

TEST_F(InspectionChildTest, SignalsFromOutsideAreNotCalledDamage) {
    const struct {
        int signal;
        const char* line;
    } cases[] = {
        {SIGKILL, "Alembic archive could not be read: Killed\n"},
        {SIGTERM, "Alembic archive could not be read: Terminated\n"},
        {SIGINT, "Alembic archive could not be read: Interrupt\n"},
        {SIGSEGV, "Alembic archive is damaged and could not be read\n"},
        {SIGBUS, "Alembic archive is damaged and could not be read\n"},
        {SIGABRT, "Alembic archive is damaged and could not be read\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        TearDown();
        openPipe();
        launch::Process exporter(inspection());
        const pid_t child = writingChild(exporter);
        ASSERT_GT(child, 0);
        ::kill(child, c.signal);
        drain();
        const RunResult run = exporter.wait();
        EXPECT_EQ(run.exitStatus, 1);
        EXPECT_EQ(run.err, c.line);
    }
}

// While this lives, an orphan among the test's descendants becomes the
// test's child, which it can wait for and learn how it ended.
class AdoptingOrphans {
public:
    AdoptingOrphans() { EXPECT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 1), 0); }
    ~AdoptingOrphans() { ::prctl(PR_SET_CHILD_SUBREAPER, 0); }
    AdoptingOrphans(const AdoptingOrphans&) = delete;
    AdoptingOrphans& operator=(const AdoptingOrphans&) = delete;
};

TEST_F(InspectionChildTest, ChildEndsWithItsParent) {
    const AdoptingOrphans adopting;
    launch::Process exporter(inspection());
    const pid_t child = writingChild(exporter);
    ASSERT_GT(child, 0);
    ::kill(exporter.pid(), SIGKILL);
    const RunResult run = exporter.wait();
    EXPECT_EQ(run.exitStatus, 128 + SIGKILL);
    // the child, blocked on the full pipe, would wait there for ever; once
    // the pipe is drained, one that lived on would complete its summary
    drain();
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL)
        << "the inspection's child lives on without its parent";
}

// A run of `program` with `args` as the user `user` (when the test runs as
// root), with no more processes allowed when `noProcesses`: 126 where that
// cannot be set up, 127 where the program cannot be run.
RunResult runAs(uid_t user, bool noProcesses, const std::string& program,
                const std::vector<std::string>& args) {
    std::vector<std::string> words = {program};
    words.insert(words.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& word : words) {
        argv.push_back(word.data());
    }
    argv.push_back(nullptr);
    Launch launch = exporterLaunch(args);
    launch.body = [&] {
        const rlimit none{0, 0};
        if ((::geteuid() == 0 && ::setuid(user) != 0) ||
            (noProcesses && ::setrlimit(RLIMIT_NPROC, &none) != 0)) {
            return 126;
        }
        ::execv(argv[0], argv.data());
        return 127;
    };
    return launch::run(launch);
}

// No process may be made (RLIMIT_NPROC of 0, which binds every user but root:
// as root, the run becomes nobody first): the inspection cannot start its
// child, and says so on one line of its own.
TEST_F(InspectionChildTest, NoChildProcessIsOneLine) {
#if defined(QRV_ADDRESS_SANITIZER)
    // the sanitizer's runtime starts a thread of its own, which the limit
    // refuses, and aborts before the program runs
    GTEST_SKIP() << "not under AddressSanitizer";
#endif
    const passwd* nobody = ::getpwnam("nobody");
    if (::geteuid() == 0 && nobody == nullptr) {
        GTEST_SKIP() << "no user nobody to run as";
    }
    const uid_t nobodyId = nobody != nullptr ? nobody->pw_uid : 0;
    const ReachableCopy copy;
    // without arguments the program prints its usage and ends with status 1,
    // wherever it can run at all
    const RunResult usage = runAs(nobodyId, false, copy.path(), {});
    if (usage.exitStatus != 1 || !isOneLine(usage.err)) {
        GTEST_SKIP() << "the user nobody cannot run the exporter copied into " << copy.directory()
                     << " (status " << usage.exitStatus << "): " << usage.err;
    }
    const RunResult run = runAs(nobodyId, true, copy.path(), {"--inspect", archive_});
    EXPECT_EQ(run.exitStatus, 1);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, "Could not start the inspection: Resource temporarily unavailable\n");
}

// SIGCHLD ignored from the start, as a parent may leave it to its children:
// the kernel would reap the child itself, and the wait for it fail after the
// summary was written.
TEST_F(InspectionChildTest, ChildSignalIgnoredByTheParent) {
    const RunResult plain = runExporter({"--inspect", archive_});
    ASSERT_EQ(plain.exitStatus, 0) << plain.err;
    Launch launch = exporterLaunch({"--inspect", archive_});
    launch.ignoredSignals = {SIGCHLD};
    const RunResult run = launch::run(launch);
    EXPECT_EQ(run.exitStatus, 0);
    EXPECT_EQ(run.err, "");
    EXPECT_TRUE(run.out == plain.out) << "the summary differs from an inspection's own";
}

}  // namespace
}  // namespace qrv::testing
