// A status line for a person watching a long export on a terminal: meshes
// done, the current mesh's samples, the share of the work done, the time
// spent and an estimate of the time left, redrawn in place on standard error.
// Only when standard error is a terminal that can erase a line, and only once
// the export has run for half a second: a log, a pipe, /dev/null or a dumb
// terminal gets not one byte of it. SIGINT, SIGTERM or SIGHUP while it is
// shown erases it before the signal ends the process.
#pragma once

#include <chrono>
#include <csignal>
#include <cstdint>

namespace qrv {

// The work of an export, in one unit, from what each mesh's record says of it
// (its points and corners, and its samples) as the pass reads the record:
// bytes say little of it, since a large static mesh is many bytes read in
// little time and a small mesh of many samples the reverse. A sample of a
// mesh costs one unit per point and corner (posing, hashing and writing
// them) and kSampleUnits more (reading its pose, handing it over);
// reading the record and the first sample's face indices, counts and UVs
// cost two more units per point and corner. Meshes not read yet are taken to
// be like the average of those read.
class ExportWork {
public:
    static constexpr std::uint64_t kSampleUnits = 400;

    explicit ExportWork(std::uint32_t meshCount) : meshCount_(meshCount) {}

    // The next mesh's record was read: `items` points and corners, over
    // `sampleCount` samples. Reading it is done.
    void meshRead(std::uint64_t items, std::uint32_t sampleCount);
    // `samplesDone` of the current mesh's samples are written.
    void samplesWritten(std::uint32_t samplesDone);

    std::uint32_t meshCount() const { return meshCount_; }
    std::uint32_t meshesRead() const { return meshesRead_; }
    std::uint32_t sampleCount() const { return sampleCount_; }
    std::uint32_t samplesDone() const { return samplesDone_; }
    // Done so far, and the estimate of the whole.
    std::uint64_t done() const;
    double total() const;

private:
    std::uint32_t meshCount_;
    std::uint32_t meshesRead_ = 0;
    std::uint64_t known_ = 0;       // the whole work of the meshes read
    std::uint64_t beforeMesh_ = 0;  // the work of the meshes before the current one
    std::uint64_t items_ = 0;       // the current mesh's points and corners
    std::uint32_t sampleCount_ = 0;
    std::uint32_t samplesDone_ = 0;
};

// What the line tells of the work: the share done in whole percent, rounded
// down and below 100 while the export runs, and the seconds left at the rate
// of the work so far, rounded up and at least 1 while it runs (the archive
// is still to be closed after the last sample). No estimate (`known` false)
// before any work is done.
struct WorkEstimate {
    bool known = false;
    unsigned percentDone = 0;
    std::uint64_t secondsLeft = 0;
};
WorkEstimate estimateWork(const ExportWork& work, double elapsedSeconds);

class ProgressLine {
public:
    // On a terminal that can erase a line, SIGINT, SIGTERM and SIGHUP (those
    // not ignored from the start) erase the line before they end the
    // process, until the object goes.
    explicit ProgressLine(std::uint32_t meshCount);
    // Erases the line, so that a failure is reported on a clean line, and
    // gives the signals back their former actions.
    ~ProgressLine();
    ProgressLine(const ProgressLine&) = delete;
    ProgressLine& operator=(const ProgressLine&) = delete;

    // Called once each mesh's record is read, with its points and corners
    // and its number of samples.
    void meshRead(std::uint64_t items, std::uint32_t sampleCount) {
        if (enabled_) {
            work_.meshRead(items, sampleCount);
        }
    }
    // Called after each sample written, `samplesDone` of the current mesh's.
    // Reads the clock and redraws at most ten times a second.
    void sampleWritten(std::uint32_t samplesDone) {
        if (enabled_) {
            work_.samplesWritten(samplesDone);
            update();
        }
    }

    // Removes the line from the terminal, before anything else is written.
    void erase();

private:
    using Clock = std::chrono::steady_clock;

    void update();

    bool enabled_;
    bool drawn_ = false;
    ExportWork work_;
    Clock::time_point start_;
    Clock::time_point lastDraw_;
    struct sigaction previous_[3]{};
    bool installed_[3] = {false, false, false};
};

}  // namespace qrv
