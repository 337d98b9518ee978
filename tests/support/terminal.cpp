/*
 * A thread reads the master end for as long as the terminal lives and gathers the output in
 * received_, so writers are not held up by a full terminal buffer. waitFor() and transcript()
 * sleep on changed_ until that thread reports more bytes or the end. The end comes only when every
 * copy of the slave end is closed, this process's own included.
 */
#include "terminal.h"

#include <fcntl.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>

namespace qrv::testing {

PseudoTerminal::PseudoTerminal(unsigned short columns) {
    winsize size{};
    size.ws_col = columns;
    size.ws_row = 24;
    if (::openpty(&master_, &slave_, nullptr, nullptr, &size) != 0) {
        throw std::runtime_error("openpty failed");
    }
    ::fcntl(master_, F_SETFD, FD_CLOEXEC);
    ::fcntl(slave_, F_SETFD, FD_CLOEXEC);
    reader_ = std::thread([this] { read(); });
}

PseudoTerminal::~PseudoTerminal() {
    // Must precede the join: while this process holds the slave end, the reader's read() would not
    // end.
    releaseSlave();
    reader_.join();
    ::close(master_);
}

void PseudoTerminal::releaseSlave() {
    if (slave_ >= 0) {
        ::close(slave_);
        slave_ = -1;
    }
}

void PseudoTerminal::read() {
    char buffer[4096];
    for (;;) {
        // Read without the lock, so that waiters can look at received_ while this blocks.
        const ssize_t got = ::read(master_, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        const std::lock_guard<std::mutex> lock(mutex_);
        if (got <= 0) {
            // EIO once the last writer has gone
            ended_ = true;
            changed_.notify_all();
            return;
        }
        received_.append(buffer, static_cast<std::size_t>(got));
        changed_.notify_all();
    }
}

namespace {

// Matches do not overlap: "aa" occurs once in "aaa".
std::size_t occurrences(const std::string& text, const std::string& in) {
    std::size_t count = 0;
    for (std::size_t at = in.find(text); at != std::string::npos;
         at = in.find(text, at + text.size())) {
        ++count;
    }
    return count;
}

}  // namespace

bool PseudoTerminal::waitFor(const std::string& text, std::size_t occurrence) {
    std::unique_lock<std::mutex> lock(mutex_);
    // Searches the whole text at each wake, so a match split between two reads is still found.
    changed_.wait(lock, [&] { return ended_ || occurrences(text, received_) >= occurrence; });
    return occurrences(text, received_) >= occurrence;
}

std::string PseudoTerminal::transcript() {
    releaseSlave();
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [&] { return ended_; });
    return received_;
}

launch::Launch atTerminal(launch::Launch launch, const PseudoTerminal& terminal,
                          const std::string& term) {
    launch.environment.push_back("TERM=" + term);
    launch.out = launch::Stream::kDescriptor;
    // The slave end must still be open here; after releaseSlave() this would be -1.
    launch.outDescriptor = terminal.slave();
    launch.err = launch::Stream::kDescriptor;
    launch.errDescriptor = terminal.slave();
    return launch;
}

}  // namespace qrv::testing
