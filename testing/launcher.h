// Running programs as a user runs them, for the tests and the benchmark: the
// arguments as given (no shell), each standard stream captured or pointed
// somewhere on purpose, resource limits set in the child, and the exit status,
// the captured text, the times and the peak memory of the run.
#pragma once

#include <sys/resource.h>
#include <sys/types.h>

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace qrv::launch {

// Where a child's standard output or standard error goes.
enum class Stream {
    kCaptured,    // a scratch file, read back into RunResult::out or ::err
    kNull,        // /dev/null
    kFullDevice,  // /dev/full: every write fails with ENOSPC
    kClosedPipe,  // a pipe whose read end is closed: every write fails with EPIPE
    kDescriptor,  // a descriptor of the caller's (a terminal, a file, a pipe)
};

struct Launch {
    std::string program;
    std::vector<std::string> args;
    // Run in a forked child instead of executing `program`; its result is the
    // exit status.
    std::function<int()> body;
    std::string workingDirectory;  // the caller's when empty
    Stream out = Stream::kCaptured;
    int outDescriptor = -1;  // for Stream::kDescriptor
    Stream err = Stream::kCaptured;
    int errDescriptor = -1;                    // for Stream::kDescriptor
    rlim_t fileSizeLimit = RLIM_INFINITY;      // RLIMIT_FSIZE, bytes
    rlim_t addressSpaceLimit = RLIM_INFINITY;  // RLIMIT_AS, bytes
    std::vector<int> processors;  // when set, the child may run on these processors alone
    // The cgroup.procs file of a cgroup that the child moves itself into before
    // the exec: a memory cgroup, say, whose limit the program runs under.
    std::string cgroupProcesses;
    // "NAME=value" entries that the program gets on top of the caller's
    // environment, replacing a variable of the same name
    std::vector<std::string> environment;
    // signals that the child starts with ignored, as under nohup
    std::vector<int> ignoredSignals;
};

struct RunResult {
    int exitStatus = -1;  // the exit status, or 128 + the number of the signal that ended it
    std::string out;
    std::string err;
    double seconds = 0;        // wall time from start to exit
    double cpuSeconds = 0;     // user and system time
    double systemSeconds = 0;  // the system time of it
    long peakKb = 0;           // peak resident size
    long minorFaults = 0;      // page faults served without input
};

// A started child. SIGPIPE, SIGXFSZ, SIGINT, SIGTERM and SIGHUP take their
// default actions in it (but those of Launch::ignoredSignals), whatever the
// caller's are, so a run shows the program's own handling of them.
class Process {
public:
    explicit Process(const Launch& launch);
    // Waits for a child that was never waited for.
    ~Process();
    Process(const Process&) = delete;
    Process& operator=(const Process&) = delete;

    pid_t pid() const { return pid_; }

    // Waits for the child to end and collects what it left.
    RunResult wait();

private:
    struct Capture;
    std::unique_ptr<Capture> capture_;
    pid_t pid_ = -1;
    double startSeconds_ = 0;
};

RunResult run(const Launch& launch);

// Runs every launch, `atOnce` at a time; the results come in launch order.
std::vector<RunResult> runAll(const std::vector<Launch>& launches, std::size_t atOnce);

}  // namespace qrv::launch
