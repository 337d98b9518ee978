// The floors' clock: the wall time and the processor time of the regions
// that a floor times, the archive library's calls.
#pragma once

#include <ctime>

#include <algorithm>
#include <chrono>
#include <cstdint>

namespace qrv::floor {

using Clock = std::chrono::steady_clock;

inline std::int64_t cpuNanoseconds() {
    timespec now{};
    ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return std::int64_t{now.tv_sec} * 1000000000 + now.tv_nsec;
}

// What one processor-time read costs, counted by the same clock: the least
// of a few batches of back-to-back reads, so that a batch the machine
// interrupted does not set it.
inline std::int64_t cpuReadNanoseconds() {
    constexpr int kReads = 1000;
    std::int64_t least = INT64_MAX;
    for (int batch = 0; batch < 5; ++batch) {
        const std::int64_t begin = cpuNanoseconds();
        for (int r = 0; r < kReads; ++r) {
            cpuNanoseconds();
        }
        least = std::min(least, (cpuNanoseconds() - begin) / (kReads + 1));
    }
    return least;
}

// Times the regions between start() and stop(): wall time from the
// monotonic clock, read as before, and processor time of the whole process.
//
// The monotonic clock costs no system call; the processor-time clock is a
// system call, and read at every start and stop it would inflate what it
// measures: a shape of many small samples makes two reads a sample, and the
// system calls slow the library's own code after them too (doc/performance.md,
// "Benchmark", has what they cost on its machine). So it is read at every
// start and stop only inside spans of large regions (a mesh whose samples are
// large), where each region is long against a read; there the reads lie
// outside the wall-clock reads, so the wall figure does not count them, and
// the part of a read that falls inside the region (about one read per region:
// the end of the read at start, the beginning of the read at stop) is
// subtracted, as measured once by cpuReadNanoseconds. A span of small regions
// (a mesh of small samples) reads it once at each end only, and subtracts the
// wall time of the untimed gaps between its regions, which is pure
// computation (posing, copying): there it counts as processor time unless the
// process was preempted during a gap, and the gaps of small samples are
// short, so such a span may come out a little low, never high.
class Stopwatch {
public:
    explicit Stopwatch(std::int64_t readNanoseconds) : readNanoseconds_(readNanoseconds) {}

    void start() {
        if (!coarse_) {
            cpuBegin_ = cpuNanoseconds();
        }
        begin_ = Clock::now();
        if (coarse_ && inGap_) {
            gaps_ += begin_ - end_;
        }
    }
    void stop() {
        end_ = Clock::now();
        total_ += end_ - begin_;
        if (!coarse_) {
            cpuTotal_ += cpuNanoseconds() - cpuBegin_ - readNanoseconds_;
        }
        inGap_ = true;
    }

    // The regions until endSpan() are all small: see above.
    void beginCoarseSpan() {
        coarse_ = true;
        inGap_ = false;
        gaps_ = Clock::duration{};
        cpuBegin_ = cpuNanoseconds();
    }
    void endSpan() {
        if (coarse_) {
            cpuTotal_ += cpuNanoseconds() - cpuBegin_ - readNanoseconds_ -
                         std::chrono::duration_cast<std::chrono::nanoseconds>(gaps_).count();
        }
        coarse_ = false;
    }

    // Runs `work`, which faults in fresh memory, inside a timed region, and
    // counts its wall time apart too.
    template <class Work>
    void freshMemory(Work work) {
        const Clock::time_point begin = Clock::now();
        work();
        fresh_ += Clock::now() - begin;
    }

    double seconds() const { return std::chrono::duration<double>(total_).count(); }
    double freshSeconds() const { return std::chrono::duration<double>(fresh_).count(); }
    double cpuSeconds() const {
        return static_cast<double>(std::max<std::int64_t>(cpuTotal_, 0)) / 1e9;
    }

private:
    std::int64_t readNanoseconds_;
    Clock::time_point begin_;
    Clock::time_point end_;
    Clock::duration total_{};
    Clock::duration fresh_{};
    bool coarse_ = false;
    bool inGap_ = false;
    Clock::duration gaps_{};
    std::int64_t cpuBegin_ = 0;
    std::int64_t cpuTotal_ = 0;
};

}  // namespace qrv::floor
