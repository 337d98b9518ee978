#include "wait_states.h"

#include <poll.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace qrv::testing {

namespace {

// Waits without a time limit until one of `fds` is ready; interrupted waits
// are taken up again.
void pollForever(pollfd* fds, nfds_t count) {
    while (::poll(fds, count, -1) < 0) {
        if (errno != EINTR) {
            throw std::runtime_error(std::string("poll failed: ") + std::strerror(errno));
        }
    }
}

}  // namespace

ProcessHandle::ProcessHandle(pid_t pid)
    // through syscall(): older C libraries have no pidfd_open()
    : fd_(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0))) {
    if (fd_ < 0) {
        throw std::runtime_error("pidfd_open(" + std::to_string(pid) +
                                 ") failed: " + std::strerror(errno));
    }
}

ProcessHandle::~ProcessHandle() { ::close(fd_); }

bool readyBeforeTheEnd(int fd, short events, const ProcessHandle& process) {
    pollfd fds[] = {{fd, events, 0}, {process.descriptor(), POLLIN, 0}};
    pollForever(fds, 2);
    return (fds[0].revents & events) != 0;
}

DirectoryWatch::DirectoryWatch(const std::string& directory, std::uint32_t events)
    : fd_(::inotify_init1(IN_CLOEXEC)) {
    if (fd_ < 0 || ::inotify_add_watch(fd_, directory.c_str(), events) < 0) {
        throw std::runtime_error("cannot watch " + directory + ": " + std::strerror(errno));
    }
}

DirectoryWatch::~DirectoryWatch() { ::close(fd_); }

bool DirectoryWatch::waitFor(const std::string& name, const ProcessHandle& process) {
    // an event of the process's last moments is queued before its end is
    // seen: the queue is read once more after the end
    bool ended = false;
    while (seen_.count(name) == 0) {
        if (ended) {
            return false;
        }
        pollfd fds[] = {{fd_, POLLIN, 0}, {process.descriptor(), POLLIN, 0}};
        pollForever(fds, 2);
        ended = (fds[1].revents & POLLIN) != 0;
        if ((fds[0].revents & POLLIN) == 0) {
            continue;
        }
        alignas(inotify_event) char buffer[4096];
        const ssize_t got = ::read(fd_, buffer, sizeof buffer);
        for (ssize_t at = 0; at < got;) {
            const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
            if (event->len > 0) {
                seen_.insert(event->name);
            }
            at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
        }
    }
    return true;
}

bool waitForLength(const std::string& directory, const std::string& name, off_t length,
                   const ProcessHandle& process) {
    const std::string path = directory + "/" + name;
    for (;;) {
        // watched before the length is read: a write after it is not missed
        DirectoryWatch written(directory, IN_MODIFY);
        struct stat info {};
        if (::stat(path.c_str(), &info) == 0 && info.st_size >= length) {
            return true;
        }
        if (!written.waitFor(name, process)) {
            return false;
        }
    }
}

}  // namespace qrv::testing
