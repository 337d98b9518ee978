/*
 * Reduces the figures of repeated runs to the few numbers that get printed. Side::add appends one
 * run to the parallel vectors, and the paired ratios then match two sides by index, so both sides
 * must have been added to in the same run order.
 */
#include "stats.h"

#include <algorithm>
#include <cstddef>
#include <cstdio>

namespace qrv::bench {

// Sorts its own copy, so the caller's values keep the run order that pairing relies on. An even
// count gives the mean of the middle two: 1, 2, 3, 4 gives 2.5.
double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

double slope(const std::vector<double>& x, const std::vector<double>& y) {
    const double n = static_cast<double>(x.size());
    double sx = 0;
    double sy = 0;
    double sxx = 0;
    double sxy = 0;
    for (std::size_t k = 0; k < x.size(); ++k) {
        sx += x[k];
        sy += y[k];
        sxx += x[k] * x[k];
        sxy += x[k] * y[k];
    }
    // For x = 1, 2, 3 and y = 2, 4, 6: (3 * 28 - 6 * 12) / (3 * 14 - 6 * 6) = 12 / 6 = 2.
    return (n * sxy - sx * sy) / (n * sxx - sx * sx);
}

void Side::add(const launch::RunResult& run, double timed, double cpuTimed) {
    seconds.push_back(timed);
    cpuSeconds.push_back(cpuTimed);
    faults.push_back(static_cast<double>(run.minorFaults));
    peakKb = std::max(peakKb, run.peakKb);
}

std::string pairedRatio(const std::vector<double>& a, const std::vector<double>& b) {
    std::vector<double> ratios;
    for (std::size_t r = 0; r < a.size(); ++r) {
        // One such run voids the whole figure, not just its own pair.
        if (b[r] <= 0) {
            return "n/a";  // too little to measure
        }
        ratios.push_back(a[r] / b[r]);
    }
    // Times 2, 3, 8 against 1, 2, 2 give "2.00 [1.50-4.00]".
    char text[64];
    std::snprintf(text, sizeof text, "%.2f [%.2f-%.2f]", median(ratios),
                  *std::min_element(ratios.begin(), ratios.end()),
                  *std::max_element(ratios.begin(), ratios.end()));
    return text;
}

std::string pairedRatio(const Side& a, const Side& b) { return pairedRatio(a.seconds, b.seconds); }

std::string pairedCpuRatio(const Side& a, const Side& b) {
    return pairedRatio(a.cpuSeconds, b.cpuSeconds);
}

}  // namespace qrv::bench
