// The benchmark's figures over runs: medians, paired ratios and slopes.
#pragma once

#include <string>
#include <vector>

#include "launcher.h"

namespace qrv::bench {

double median(std::vector<double> values);

// The least-squares slope of y over x.
double slope(const std::vector<double>& x, const std::vector<double>& y);

// What one program did over the runs of a shape.
struct Side {
    std::vector<double> seconds;     // the export's wall time, or a floor's timed library work
    std::vector<double> cpuSeconds;  // user and system time of the same
    std::vector<double> faults;      // minor page faults of the whole process
    long peakKb = 0;

    void add(const launch::RunResult& run, double timed, double cpuTimed);
};

// Run r of `a` ran right before run r of `b`, so each pair saw one machine
// speed; the median of the pairs' ratios is steadier than the ratio of the
// medians on a shared machine. Printed with the smallest and largest ratio.
std::string pairedRatio(const std::vector<double>& a, const std::vector<double>& b);
std::string pairedRatio(const Side& a, const Side& b);
std::string pairedCpuRatio(const Side& a, const Side& b);

}  // namespace qrv::bench
