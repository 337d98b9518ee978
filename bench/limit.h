// A shape's limit: the serial sum of the work that no exporter can avoid,
// at this machine's rates, measured in the same run (qrv_bench_rates,
// floor/machine_rates.cpp): reading the cache (a copy out of the page
// cache, at the memcpy rate), writing the archive (fresh pages of the output
// folder), MurmurHash3 over every array handed to the library, as the
// library keys its samples, and posing (the posed points and normals, and
// the copies of shared normals out to their corners, which need not leave the
// processor's caches). What is handed over and posed is what the changed-only
// floor hands over. Every term is work that an exporter cannot do for less at
// these rates, so an export on one processor, where nothing overlaps, should
// take no less.
#pragma once

#include <string>

#include "options.h"
#include "runs.h"

namespace qrv::bench {

// Bytes a second, and posed vectors a second.
struct Rates {
    double memcpy = 0;
    double cachedCopy = 0;
    double murmur = 0;
    double write = 0;
    double posePoint = 0;
    double poseNormal = 0;
};

// The rates on the benchmark's one processor, writing into options.dir;
// printed as they are measured.
Rates measureRates(const Options& options);

// What a shape's export must do at the least.
struct Work {
    double cacheBytes = 0;
    double archiveBytes = 0;
    Figures handed;  // the changed-only floor's handed_bytes, posed_points, ...
};

// The limit's terms, in seconds.
struct Limit {
    double read = 0;
    double write = 0;
    double hash = 0;
    double posing = 0;

    double seconds() const { return read + write + hash + posing; }
};

Limit limitOf(const Rates& rates, const Work& work);

// "1.234 s = read 0.002 + write ... (handed over ...)" for the shape's line.
std::string describe(const Limit& limit, const Work& work);

}  // namespace qrv::bench
