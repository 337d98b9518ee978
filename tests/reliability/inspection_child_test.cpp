// The inspection's child process ended from outside: a signal that is not a
// crash (an operator's kill, the kernel's out-of-memory killer) says nothing
// about the archive, and a child whose parent is gone does not live on.
#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "cache_builder.h"
#include "reliability_support.h"
#include "test_files.h"

namespace qrv::testing {

using namespace builder;

namespace {

// The pid of `parent`'s child, once it has one; -1 after a few seconds.
pid_t childOf(pid_t parent) {
    for (int attempt = 0; attempt < 500; ++attempt) {
        if (DIR* proc = ::opendir("/proc")) {
            pid_t found = -1;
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
            if (found > 0) {
                return found;
            }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return -1;
}

// Whether the process is gone or a zombie within a few seconds.
bool ends(pid_t pid) {
    for (int attempt = 0; attempt < 300; ++attempt) {
        std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
        std::string line;
        if (!std::getline(stat, line) || line.substr(line.rfind(')') + 2, 1) == "Z") {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

// An archive of so many meshes that the summary outgrows a pipe's buffer: the
// child blocks writing it until the test reads, so it can be signalled in the
// middle of its work.
class InspectionChildTest : public ::testing::Test {
protected:
    void SetUp() override {
        CacheScene scene;
        for (int m = 0; m < 1500; ++m) {
            scene.meshes.push_back(triangleMesh("mesh_" + std::to_string(m)));
        }
        writeFile(dir_.file("cache.bin"), buildCache(scene).bytes);
        ASSERT_EQ(runExporter({dir_.file("cache.bin"), archive_}).exitStatus, 0);
        ASSERT_EQ(::pipe2(ends_, O_CLOEXEC), 0);
    }

    void TearDown() override {
        ::close(ends_[0]);
        ::close(ends_[1]);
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
        ASSERT_EQ(::pipe2(ends_, O_CLOEXEC), 0);
        launch::Process exporter(inspection());
        const pid_t child = childOf(exporter.pid());
        ASSERT_GT(child, 0);
        ::kill(child, c.signal);
        drain();
        const RunResult run = exporter.wait();
        EXPECT_EQ(run.exitStatus, 1);
        EXPECT_EQ(run.err, c.line);
    }
}

TEST_F(InspectionChildTest, ChildEndsWithItsParent) {
    launch::Process exporter(inspection());
    const pid_t child = childOf(exporter.pid());
    ASSERT_GT(child, 0);
    ::kill(exporter.pid(), SIGKILL);
    const RunResult run = exporter.wait();
    EXPECT_EQ(run.exitStatus, 128 + SIGKILL);
    // the child, blocked on the full pipe, would wait there for ever
    const bool ended = ends(child);
    EXPECT_TRUE(ended) << "the inspection's child lives on without its parent";
    if (!ended) {
        ::kill(child, SIGKILL);
    }
}

}  // namespace
}  // namespace qrv::testing
