// A status line for a person watching a long export on a terminal: meshes
// done, the current mesh's samples, the share of the cache read, the time
// spent and an estimate of the time left, redrawn in place on standard error.
// Only when standard error is a terminal, and only once the export has run for
// half a second: a log, a pipe or /dev/null gets not one byte of it.
// SIGINT, SIGTERM or SIGHUP while it is shown erases it before the signal
// ends the process.
#pragma once

#include <chrono>
#include <csignal>
#include <cstdint>

namespace qrv {

class ProgressLine {
public:
    // `cacheBytes` is the cache's size, 0 when it is not known (a pipe).
    // On a terminal, SIGINT, SIGTERM and SIGHUP (those not ignored from the
    // start) erase the line before they end the process, until the object
    // goes.
    ProgressLine(std::uint32_t meshCount, std::uint64_t cacheBytes);
    // Erases the line, so that a failure is reported on a clean line, and
    // gives the signals back their former actions.
    ~ProgressLine();
    ProgressLine(const ProgressLine&) = delete;
    ProgressLine& operator=(const ProgressLine&) = delete;

    // Called after each sample written: sample `samplesDone` of `sampleCount`
    // of mesh `meshIndex`, with `bytesRead` of the cache consumed so far.
    // Reads the clock and redraws at most ten times a second.
    void sampleWritten(std::uint32_t meshIndex, std::uint32_t samplesDone,
                       std::uint32_t sampleCount, std::uint64_t bytesRead) {
        if (enabled_) {
            update(meshIndex, samplesDone, sampleCount, bytesRead);
        }
    }

    // Removes the line from the terminal, before anything else is written.
    void erase();

private:
    using Clock = std::chrono::steady_clock;

    void update(std::uint32_t meshIndex, std::uint32_t samplesDone, std::uint32_t sampleCount,
                std::uint64_t bytesRead);

    bool enabled_;
    bool drawn_ = false;
    std::uint32_t meshCount_;
    std::uint64_t cacheBytes_;
    Clock::time_point start_;
    Clock::time_point lastDraw_;
    struct sigaction previous_[3]{};
    bool installed_[3] = {false, false, false};
};

}  // namespace qrv
