#include "launcher.h"

#include <fcntl.h>
#include <sched.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <deque>
#include <stdexcept>
#include <utility>

extern char** environ;

namespace qrv::launch {

namespace {

double now() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// A descriptor owned by this scope.
class Descriptor {
public:
    explicit Descriptor(int fd = -1) : fd_(fd) {}
    ~Descriptor() {
        if (fd_ >= 0) {
            ::close(fd_);
        }
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    Descriptor& operator=(Descriptor&& other) noexcept {
        std::swap(fd_, other.fd_);
        return *this;
    }
    int get() const { return fd_; }

private:
    int fd_;
};

// An anonymous file in memory that a child writes a stream into.
Descriptor captureFile(const char* name) {
    const int fd = ::memfd_create(name, MFD_CLOEXEC);
    if (fd < 0) {
        throw std::runtime_error("memfd_create failed");
    }
    return Descriptor(fd);
}

std::string readBack(const Descriptor& file) {
    std::string text;
    char buffer[65536];
    off_t offset = 0;
    for (;;) {
        const ssize_t got = ::pread(file.get(), buffer, sizeof buffer, offset);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got <= 0) {
            return text;
        }
        text.append(buffer, static_cast<std::size_t>(got));
        offset += got;
    }
}

Descriptor openOrThrow(const char* path) {
    const int fd = ::open(path, O_WRONLY | O_CLOEXEC);
    if (fd < 0) {
        throw std::runtime_error(std::string("cannot open ") + path);
    }
    return Descriptor(fd);
}

// The write end of a pipe that has no reader from the start.
Descriptor closedPipe() {
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0) {
        throw std::runtime_error("pipe failed");
    }
    ::close(ends[0]);
    return Descriptor(ends[1]);
}

}  // namespace

// The descriptors that become the child's standard output and error, kept
// open by the parent until the run has been read back.
struct Process::Capture {
    Descriptor out;  // open only for a captured stream
    Descriptor err;
    Descriptor ownedOut;  // opened here for the child: a device, a pipe
    Descriptor ownedErr;
};

namespace {

// Picks the descriptor for one stream, opening what the launch asks for.
int target(Stream stream, int descriptor, const char* name, Descriptor& capture,
           Descriptor& owned) {
    switch (stream) {
        case Stream::kCaptured: capture = captureFile(name); return capture.get();
        case Stream::kNull: owned = openOrThrow("/dev/null"); return owned.get();
        case Stream::kFullDevice: owned = openOrThrow("/dev/full"); return owned.get();
        case Stream::kClosedPipe: owned = closedPipe(); return owned.get();
        case Stream::kDescriptor: return descriptor;
    }
    return -1;
}

// The signals that a child starts with at their default actions.
constexpr int kDefaultSignals[] = {SIGPIPE, SIGXFSZ, SIGINT, SIGTERM, SIGHUP};

// The caller's environment with the launch's entries in place of those of the
// same name; the strings live as long as `entries`.
std::vector<char*> environmentVector(const Launch& launch, std::vector<std::string>& entries) {
    const auto nameOf = [](const std::string& entry) { return entry.substr(0, entry.find('=')); };
    for (char** variable = environ; *variable != nullptr; ++variable) {
        const std::string entry = *variable;
        const bool replaced =
            std::any_of(launch.environment.begin(), launch.environment.end(),
                        [&](const std::string& own) { return nameOf(own) == nameOf(entry); });
        if (!replaced) {
            entries.push_back(entry);
        }
    }
    entries.insert(entries.end(), launch.environment.begin(), launch.environment.end());
    std::vector<char*> vector;
    for (std::string& entry : entries) {
        vector.push_back(entry.data());
    }
    vector.push_back(nullptr);
    return vector;
}

std::vector<char*> argumentVector(const Launch& launch) {
    std::vector<char*> argv{const_cast<char*>(launch.program.c_str())};
    for (const std::string& arg : launch.args) {
        argv.push_back(const_cast<char*>(arg.c_str()));
    }
    argv.push_back(nullptr);
    return argv;
}

// The child after fork: only async-signal-safe calls until the exec (or the
// body, which runs in a copy of this process).
[[noreturn]] void becomeChild(const Launch& launch, char* const* argv, char* const* envp, int out,
                              int err) {
    const rlimit fileSize{launch.fileSizeLimit, launch.fileSizeLimit};
    const rlimit addressSpace{launch.addressSpaceLimit, launch.addressSpaceLimit};
    if (::dup2(out, STDOUT_FILENO) < 0 || ::dup2(err, STDERR_FILENO) < 0 ||
        (!launch.workingDirectory.empty() && ::chdir(launch.workingDirectory.c_str()) != 0) ||
        ::setrlimit(RLIMIT_FSIZE, &fileSize) != 0 || ::setrlimit(RLIMIT_AS, &addressSpace) != 0) {
        ::_exit(127);
    }
    if (!launch.processors.empty()) {
        cpu_set_t chosen;
        CPU_ZERO(&chosen);
        for (const int processor : launch.processors) {
            CPU_SET(static_cast<std::size_t>(processor), &chosen);
        }
        if (::sched_setaffinity(0, sizeof chosen, &chosen) != 0) {
            ::_exit(127);
        }
    }
    if (!launch.cgroupProcesses.empty()) {
        // "0": the process that writes it
        const int procs = ::open(launch.cgroupProcesses.c_str(), O_WRONLY | O_CLOEXEC);
        if (procs < 0 || ::write(procs, "0", 1) != 1) {
            ::_exit(127);
        }
        ::close(procs);
    }
    for (const int signal : kDefaultSignals) {
        ::signal(signal, SIG_DFL);
    }
    for (const int signal : launch.ignoredSignals) {
        ::signal(signal, SIG_IGN);
    }
    if (launch.body) {
        ::_exit(launch.body());
    }
    ::execve(launch.program.c_str(), argv, envp);
    ::_exit(127);
}

// A run without limits or a body is spawned: fork would copy this process's
// page tables, which a sanitizer build makes large, for every one of the
// thousands of runs of a sweep; posix_spawn shares them until the exec.
pid_t spawn(const Launch& launch, char* const* argv, char* const* envp, int out, int err) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out, STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, err, STDERR_FILENO);
    if (!launch.workingDirectory.empty()) {
        posix_spawn_file_actions_addchdir_np(&actions, launch.workingDirectory.c_str());
    }
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t defaults;
    sigemptyset(&defaults);
    for (const int signal : kDefaultSignals) {
        sigaddset(&defaults, signal);
    }
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF);
    pid_t pid = -1;
    const int error =
        ::posix_spawn(&pid, launch.program.c_str(), &actions, &attributes, argv, envp);
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    if (error != 0) {
        throw std::runtime_error("posix_spawn failed for " + launch.program);
    }
    return pid;
}

}  // namespace

Process::Process(const Launch& launch) : capture_(std::make_unique<Capture>()) {
    Capture& c = *capture_;
    const int out = target(launch.out, launch.outDescriptor, "stdout", c.out, c.ownedOut);
    const int err = target(launch.err, launch.errDescriptor, "stderr", c.err, c.ownedErr);
    const std::vector<char*> argv = argumentVector(launch);
    std::vector<std::string> environmentEntries;
    const std::vector<char*> envp = environmentVector(launch, environmentEntries);
    startSeconds_ = now();
    const bool needsFork = launch.body || launch.fileSizeLimit != RLIM_INFINITY ||
                           launch.addressSpaceLimit != RLIM_INFINITY ||
                           !launch.processors.empty() || !launch.cgroupProcesses.empty() ||
                           !launch.ignoredSignals.empty();
    if (!needsFork) {
        pid_ = spawn(launch, argv.data(), envp.data(), out, err);
    } else {
        pid_ = ::fork();
        if (pid_ < 0) {
            throw std::runtime_error("fork failed");
        }
        if (pid_ == 0) {
            becomeChild(launch, argv.data(), envp.data(), out, err);
        }
    }
    // the child holds its own copies now: a closed pipe must have no writer
    // left here, and a device none either
    c.ownedOut = Descriptor();
    c.ownedErr = Descriptor();
}

Process::~Process() {
    if (pid_ > 0) {
        int status = 0;
        while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
        }
    }
}

RunResult Process::wait() {
    int status = 0;
    rusage usage{};
    while (::wait4(pid_, &status, 0, &usage) < 0) {
        if (errno != EINTR) {
            throw std::runtime_error("wait4 failed");
        }
    }
    pid_ = -1;
    RunResult result;
    result.seconds = now() - startSeconds_;
    result.exitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    result.cpuSeconds = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                        static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) * 1e-6;
    result.peakKb = usage.ru_maxrss;
    result.systemSeconds = static_cast<double>(usage.ru_stime.tv_sec) +
                           static_cast<double>(usage.ru_stime.tv_usec) * 1e-6;
    result.minorFaults = usage.ru_minflt;
    if (capture_->out.get() >= 0) {
        result.out = readBack(capture_->out);
    }
    if (capture_->err.get() >= 0) {
        result.err = readBack(capture_->err);
    }
    return result;
}

RunResult run(const Launch& launch) { return Process(launch).wait(); }

std::vector<RunResult> runAll(const std::vector<Launch>& launches, std::size_t atOnce) {
    std::vector<RunResult> results;
    results.reserve(launches.size());
    std::deque<std::unique_ptr<Process>> running;
    std::size_t next = 0;
    while (results.size() < launches.size()) {
        while (next < launches.size() && running.size() < std::max<std::size_t>(atOnce, 1)) {
            running.push_back(std::make_unique<Process>(launches[next++]));
        }
        results.push_back(running.front()->wait());
        running.pop_front();
    }
    return results;
}

}  // namespace qrv::launch
