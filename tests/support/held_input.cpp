#include "held_input.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <thread>
#include <utility>

namespace qrv::testing {

namespace {

// The time between two steps of a paced input. Any value works: a shorter
// one gives the export more steps before its first status line.
constexpr int kTickMs = 20;

// Runs `step` on a thread of its own, a tick apart, until stop() or until a
// step returns false. A step that must wait for a descriptor waits through
// await(), which stop() interrupts.
class Pacer {
public:
    using Step = std::function<bool(const Pacer&)>;

    explicit Pacer(Step step)
        : stop_(::eventfd(0, EFD_CLOEXEC)), step_(std::move(step)), thread_([this] { run(); }) {}
    ~Pacer() { stop(); }
    Pacer(const Pacer&) = delete;
    Pacer& operator=(const Pacer&) = delete;

    void stop() {
        if (thread_.joinable()) {
            const std::uint64_t one = 1;
            static_cast<void>(::write(stop_, &one, sizeof one));
            thread_.join();
            ::close(stop_);
        }
    }

    // Waits until `fd` is ready for `events`; false once stopped.
    bool await(int fd, short events) const {
        pollfd fds[] = {{fd, events, 0}, {stop_, POLLIN, 0}};
        while (::poll(fds, 2, -1) < 0) {
            if (errno != EINTR) {
                return false;
            }
        }
        return (fds[1].revents & POLLIN) == 0;
    }

private:
    void run() {
        for (;;) {
            pollfd stop{stop_, POLLIN, 0};
            const int ready = ::poll(&stop, 1, kTickMs);
            if (ready < 0 && errno == EINTR) {
                continue;
            }
            if (ready != 0 || !step_(*this)) {
                return;
            }
        }
    }

    int stop_;
    Step step_;
    std::thread thread_;
};

// Writes all of `size` bytes; false once the reader has gone. The SIGPIPE
// that would then end the test is held back in this thread and dropped.
bool writeAll(int fd, const char* bytes, std::size_t size) {
    sigset_t pipeSignal;
    sigset_t previous;
    sigemptyset(&pipeSignal);
    sigaddset(&pipeSignal, SIGPIPE);
    ::pthread_sigmask(SIG_BLOCK, &pipeSignal, &previous);
    bool written = true;
    while (size > 0) {
        const ssize_t count = ::write(fd, bytes, size);
        if (count < 0 && errno == EINTR) {
            continue;
        }
        if (count <= 0) {
            written = false;
            if (errno == EPIPE) {
                const timespec none{};
                static_cast<void>(::sigtimedwait(&pipeSignal, nullptr, &none));
            }
            break;
        }
        bytes += count;
        size -= static_cast<std::size_t>(count);
    }
    ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    return written;
}

}  // namespace

CacheFifo::CacheFifo(std::string path, std::string bytes)
    : path_(std::move(path)), bytes_(std::move(bytes)) {
    if (::mkfifo(path_.c_str(), 0644) != 0) {
        throw std::runtime_error("mkfifo " + path_ + ": " + std::strerror(errno));
    }
}

CacheFifo::~CacheFifo() {
    close();
    ::unlink(path_.c_str());
}

void CacheFifo::open() {
    fd_ = ::open(path_.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd_ < 0) {
        throw std::runtime_error("cannot open " + path_ + ": " + std::strerror(errno));
    }
}

bool CacheFifo::feedTo(std::size_t offset) {
    offset = std::min(offset, bytes_.size());
    if (offset <= fed_) {
        return true;
    }
    const bool written = writeAll(fd_, bytes_.data() + fed_, offset - fed_);
    fed_ = offset;
    return written;
}

bool CacheFifo::paceUntil(std::size_t step, const Awaited& awaited) {
    Pacer pacer([&](const Pacer& self) {
        // a FIFO with room takes a step at once
        return fed_ < bytes_.size() && self.await(fd_, POLLOUT) && feedTo(fed_ + step);
    });
    const bool shown = awaited();
    pacer.stop();
    return shown;
}

namespace {

// Whether every thread of `pid` sleeps, one of them in read(): as
// /proc/PID/task/TID/stat (the state after the name in parentheses) and
// /proc/PID/task/TID/syscall (the number of the call it waits in) report it.
bool asleepInRead(int pid) {
    const std::filesystem::path tasks = "/proc/" + std::to_string(pid) + "/task";
    std::error_code error;
    bool reading = false;
    for (const auto& task : std::filesystem::directory_iterator(tasks, error)) {
        std::ifstream stat(task.path() / "stat");
        std::string line;
        std::getline(stat, line);
        const std::size_t name = line.rfind(')');
        if (name == std::string::npos || line.compare(name, 3, ") S") != 0) {
            return false;
        }
        std::ifstream call(task.path() / "syscall");
        std::string number;
        call >> number;
        reading = reading || number == std::to_string(SYS_read);
    }
    return !error && reading;
}

}  // namespace

bool CacheFifo::waitUntilStarved(int reader, const ProcessHandle& process) const {
    for (;;) {
        // nothing left in the FIFO: a thread asleep in read() stays there
        // until the test writes again, and the others until it wakes them
        int unread = 0;
        if (::ioctl(fd_, FIONREAD, &unread) == 0 && unread == 0 && asleepInRead(reader)) {
            return true;
        }
        // looked at again a millisecond later, or at once once it ended
        pollfd ended = {process.descriptor(), POLLIN, 0};
        if (::poll(&ended, 1, 1) > 0) {
            return false;
        }
    }
}

void CacheFifo::close() {
    if (fd_ >= 0) {
        ::close(fd_);
        fd_ = -1;
    }
}

}  // namespace qrv::testing
