#include "app/progress_line.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <string>

#include "file_descriptor/write_all.h"

namespace qrv {

namespace {

constexpr auto kQuietStart = std::chrono::milliseconds(500);
constexpr auto kRedrawInterval = std::chrono::milliseconds(100);
// Before this, an estimate of the time left says more about start-up than
// about the export.
constexpr auto kEstimateAfter = std::chrono::seconds(2);
constexpr char kEraseLine[] = "\r\x1b[K";  // back to the start, erase to its end

// The signals by which a person or a session ends a program at a terminal:
// Ctrl-C, kill, a closed terminal window.
constexpr int kEndingSignals[] = {SIGINT, SIGTERM, SIGHUP};

// Whether the status line may stand on the terminal, for the signal handler,
// which runs in whichever thread the signal reaches. Set before a draw and
// cleared after an erase, so that a signal in between erases once more
// rather than not at all.
std::atomic<bool> lineShown{false};
static_assert(std::atomic<bool>::is_always_lock_free, "read in a signal handler");

// Erases the status line and lets the signal end the process as it would
// have: the handler was reset to the default action when it was entered
// (SA_RESETHAND), and the signal raised again is delivered as soon as the
// handler returns, so the shell and the scheduler see the process killed by
// it. Only async-signal-safe calls.
extern "C" void eraseLineAndEnd(int signal) {
    const int savedErrno = errno;
    if (lineShown.load()) {
        static_cast<void>(::write(STDERR_FILENO, kEraseLine, sizeof kEraseLine - 1));
    }
    static_cast<void>(::raise(signal));
    errno = savedErrno;
}

// 59 s as "0:59", an hour and more as "1:02:03".
std::string clockText(std::uint64_t seconds) {
    const auto total = static_cast<long long>(seconds);
    char text[32];
    if (total >= 3600) {
        std::snprintf(text, sizeof text, "%lld:%02lld:%02lld", total / 3600, total / 60 % 60,
                      total % 60);
    } else {
        std::snprintf(text, sizeof text, "%lld:%02lld", total / 60, total % 60);
    }
    return text;
}

// The terminal's width, at most 80: the line must never wrap.
std::size_t terminalColumns() {
    winsize size{};
    if (::ioctl(STDERR_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) {
        return std::min<std::size_t>(size.ws_col, 80);
    }
    return 80;
}

// Whether the terminal can erase a line: one that says it is dumb (an editor's
// shell buffer, say), or says nothing, may show the escape sequences as text.
bool terminalCanErase() {
    const char* const term = std::getenv("TERM");
    return term != nullptr && *term != '\0' && std::strcmp(term, "dumb") != 0;
}

// The line is cosmetic: a terminal that stopped taking output is no reason
// to fail an export.
void writeToTerminal(const std::string& text) {
    static_cast<void>(writeAll(STDERR_FILENO, text.data(), text.size()));
}

}  // namespace

void ExportWork::meshRead(std::uint64_t items, std::uint32_t sampleCount) {
    beforeMesh_ = known_;
    items_ = items;
    sampleCount_ = sampleCount;
    samplesDone_ = 0;
    known_ += items * (std::uint64_t{sampleCount} + 2) + kSampleUnits * sampleCount;
    ++meshesRead_;
}

void ExportWork::samplesWritten(std::uint32_t samplesDone) { samplesDone_ = samplesDone; }

std::uint64_t ExportWork::done() const {
    if (meshesRead_ == 0) {
        return 0;
    }
    // the record, then each sample, the first with the arrays it alone carries
    return beforeMesh_ + items_ + std::uint64_t{samplesDone_} * (items_ + kSampleUnits) +
           (samplesDone_ > 0 ? items_ : 0);
}

double ExportWork::total() const {
    if (meshesRead_ == 0) {
        return 0;
    }
    const double average = static_cast<double>(known_) / meshesRead_;
    return static_cast<double>(known_) + average * (meshCount_ - meshesRead_);
}

WorkEstimate estimateWork(const ExportWork& work, double elapsedSeconds) {
    const auto done = static_cast<double>(work.done());
    const double total = work.total();
    WorkEstimate estimate;
    if (done <= 0 || total <= 0 || elapsedSeconds <= 0) {
        return estimate;
    }
    estimate.known = true;
    const double remaining = std::max(0.0, total - done);
    estimate.percentDone = static_cast<unsigned>(std::min(99.0, std::floor(100 * done / total)));
    estimate.secondsLeft = std::max<std::uint64_t>(
        1, static_cast<std::uint64_t>(std::ceil(elapsedSeconds * remaining / done)));
    return estimate;
}

ProgressLine::ProgressLine(std::uint32_t meshCount)
    : enabled_(::isatty(STDERR_FILENO) == 1 && terminalCanErase()),
      work_(meshCount),
      start_(Clock::now()),
      lastDraw_(start_) {
    if (!enabled_) {
        return;
    }
    struct sigaction erasing {};
    erasing.sa_handler = eraseLineAndEnd;
    erasing.sa_flags = static_cast<int>(SA_RESETHAND | SA_RESTART);
    // one handler at a time: the first signal ends the process
    sigemptyset(&erasing.sa_mask);
    for (const int signal : kEndingSignals) {
        sigaddset(&erasing.sa_mask, signal);
    }
    for (std::size_t i = 0; i < std::size(kEndingSignals); ++i) {
        // a signal that the program was started ignoring (nohup, a
        // background job) stays ignored
        installed_[i] = ::sigaction(kEndingSignals[i], nullptr, &previous_[i]) == 0 &&
                        previous_[i].sa_handler != SIG_IGN &&
                        ::sigaction(kEndingSignals[i], &erasing, nullptr) == 0;
    }
}

ProgressLine::~ProgressLine() {
    erase();
    for (std::size_t i = 0; i < std::size(kEndingSignals); ++i) {
        if (installed_[i]) {
            ::sigaction(kEndingSignals[i], &previous_[i], nullptr);
        }
    }
}

void ProgressLine::erase() {
    if (drawn_) {
        writeToTerminal(kEraseLine);
        lineShown = false;
        drawn_ = false;
    }
}

void ProgressLine::update() {
    const Clock::time_point now = Clock::now();
    if (now - start_ < kQuietStart || (drawn_ && now - lastDraw_ < kRedrawInterval)) {
        return;
    }
    lastDraw_ = now;
    const double elapsed = std::chrono::duration<double>(now - start_).count();
    const WorkEstimate estimate = estimateWork(work_, elapsed);
    // names stay out: they may be long or hold control bytes
    std::string text = "mesh " + std::to_string(work_.meshesRead()) + "/" +
                       std::to_string(work_.meshCount()) + " | sample " +
                       std::to_string(work_.samplesDone()) + "/" +
                       std::to_string(work_.sampleCount());
    if (estimate.known) {
        text += " | " + std::to_string(estimate.percentDone) + "% done";
    }
    text += " | " + clockText(static_cast<std::uint64_t>(elapsed));
    if (estimate.known && now - start_ >= kEstimateAfter) {
        text += ", " + clockText(estimate.secondsLeft) + " left";
    }
    text.resize(std::min(text.size(), terminalColumns() - 1));
    lineShown = true;
    writeToTerminal("\r" + text + "\x1b[K");
    drawn_ = true;
}

}  // namespace qrv
