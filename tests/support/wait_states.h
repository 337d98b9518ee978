// Waiting for a state of a process or of a file, as the kernel reports it:
// a test waits for what it needs to have happened, never for a time in
// which it would have happened on a fast enough machine.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <set>
#include <string>

namespace qrv::testing {

// A process, held by a pidfd from the moment this is made, so that its end
// can be waited for beside other descriptors.
class ProcessHandle {
public:
    // `pid` must be alive, or a zombie of the caller's, when this is made.
    explicit ProcessHandle(pid_t pid);
    ~ProcessHandle();
    ProcessHandle(const ProcessHandle&) = delete;
    ProcessHandle& operator=(const ProcessHandle&) = delete;

    // Readable once the process has ended (a zombie counts: it runs no
    // more).
    int descriptor() const { return fd_; }

private:
    int fd_ = -1;
};

// Waits until `fd` is ready for `events`, or until `process` has ended;
// returns whether `fd` became ready.
bool readyBeforeTheEnd(int fd, short events, const ProcessHandle& process);

// Events on the entries of a directory, as inotify reports them from the
// moment this is made: an export that created or truncated its output.
class DirectoryWatch {
public:
    // `events`: IN_CREATE, IN_MODIFY (a write or a truncation), ...
    DirectoryWatch(const std::string& directory, std::uint32_t events);
    ~DirectoryWatch();
    DirectoryWatch(const DirectoryWatch&) = delete;
    DirectoryWatch& operator=(const DirectoryWatch&) = delete;

    // Waits until the entry `name` has had one of the events since the watch
    // began, or until `process` (which would cause it) has ended; returns
    // whether it has.
    bool waitFor(const std::string& name, const ProcessHandle& process);

private:
    int fd_ = -1;
    std::set<std::string> seen_;
};

// Waits until the file `name` in `directory` holds at least `length` bytes,
// or until `process` (which writes it) has ended; returns whether it does.
bool waitForLength(const std::string& directory, const std::string& name, off_t length,
                   const ProcessHandle& process);

}  // namespace qrv::testing
