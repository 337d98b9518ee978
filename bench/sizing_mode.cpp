// N1: the memory model against what exports take. For every shape and every
// case of the memory-limit table: qrv_cache_info's time beside the export's;
// its peak resident memory beside the median of the peaks measured on one
// processor and on two (a run now and then takes a huge page more, where the
// system places its mappings: its memory limit must hold every run), within
// 10 % or one huge page, whichever is more; and its
// address-space limit beside the lowest `ulimit -v` under which three runs
// in a row complete, found by bisection to 1 MiB. Each figure must be an
// upper bound within 10 % (the address space's beside the 6 MiB by which
// where the system places the program's mappings moves that limit, which it
// holds too), but for what the model counts for normals that it cannot tell
// are shared without reading the arrays (S6's), which is printed apart:
// where one is not, the mode says so for each case and the benchmark fails,
// so that a change that moves the figures shows.
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <stdexcept>
#include <string>
#include <vector>

#include "memory_limit_scenes.h"
#include "modes.h"
#include "runs.h"
#include "sizing/memory_model.h"
#include "stats.h"

namespace qrv::bench {

namespace {

using launch::Launch;
using launch::RunResult;

// The model's bound may exceed the peak by this share at most.
constexpr double kMostAbove = 0.10;
// Runs of the export per limit tried: where the system places the program's
// mappings moves what it takes under an address-space limit.
constexpr std::size_t kLimitRuns = 3;
constexpr std::uint64_t kMiB = std::uint64_t{1} << 20;
constexpr double kLayoutBand = 6.0 * kMiB;
constexpr double kHugePage = 2.0 * kMiB;

double mib(double bytes) { return bytes / 1048576; }

// The number after `"key":` in `line`, after the first `"object":{` when an
// object is named.
std::uint64_t jsonNumber(const std::string& line, const std::string& object,
                         const std::string& key) {
    std::size_t from = 0;
    if (!object.empty()) {
        from = line.find("\"" + object + "\":{");
    }
    const std::size_t at = line.find("\"" + key + "\":", from);
    if (from == std::string::npos || at == std::string::npos) {
        throw std::runtime_error("qrv_cache_info printed no " + key + ": " + line);
    }
    return std::stoull(line.substr(at + key.size() + 3));
}

// What the model counts, without reading a cache's arrays, beyond what the
// export of a mesh whose corners all share one normal, which poses to the
// same bits in every sample (S6's torus turning about it), takes: the model
// counts the distinct normals as many as the points, in two arrays (the
// normals and their posed copies, 12 bytes a point each, resident and mapped
// as the model counts arrays); and on two processors, where more than one
// sample turns, a second set of posed normals (12 bytes a corner), which the
// export fills only for a sample whose normals change, here the first one
// alone. That set is mapped all the same.
struct SharedNormalsAllowance {
    double resident = 0;
    double addressSpace = 0;
};

SharedNormalsAllowance sharedNormalsAllowance(const std::string& caseName, const std::string& line,
                                              bool twoProcessors) {
    if (caseName.rfind("S6 ", 0) != 0) {
        return {};
    }
    const std::uint64_t points = jsonNumber(line, "largest_mesh", "points");
    const std::uint64_t corners = jsonNumber(line, "largest_mesh", "corners");
    const std::uint64_t distinct = model::kNormalBytes * points;
    const std::uint64_t posedNormals = model::kPosedNormalBytes * corners;
    return {static_cast<double>(2 * model::residentBytes(distinct) +
                                (twoProcessors ? model::residentBytes(posedNormals) : 0)),
            static_cast<double>(2 * model::mappedBytes(distinct))};
}

struct Case {
    std::string name;
    std::function<builder::CacheScene()> scene;
};

std::vector<Case> cases(const Options& options) {
    std::vector<Case> all;
    for (const Shape& s : shapes(options.quick)) {
        all.push_back({s.name + " " + s.description, s.scene});
    }
    for (const builder::TableScene& t : builder::memoryLimitTable()) {
        all.push_back({"table: " + t.name, t.scene});
    }
    return all;
}

Launch exportLaunch(const Options& options, const std::string& cache, const std::string& archive,
                    const std::vector<int>& processors) {
    Launch launch;
    launch.program = options.exporter;
    launch.args = {cache, archive};
    launch.processors = processors;
    launch.out = launch::Stream::kNull;
    return launch;
}

// Whether `launch` completes kLimitRuns times under `limit`, run after run, so
// that no more than one archive (of gigabytes, for some shapes) lies in the
// scratch folder at a time.
bool completesUnder(Launch launch, std::uint64_t limit) {
    launch.addressSpaceLimit = limit;
    for (std::size_t r = 0; r < kLimitRuns; ++r) {
        const RunResult run = launch::run(launch);
        unlink(launch.args[1].c_str());
        if (run.exitStatus != 0 && run.exitStatus != 1) {
            throw std::runtime_error("the export ended with status " +
                                     std::to_string(run.exitStatus) + " under a limit");
        }
        if (run.exitStatus != 0) {
            return false;
        }
    }
    return true;
}

// The lowest limit, to 1 MiB, under which `launch` completes every run,
// between `low` (0 when it completes there) and `high` (0 when it fails
// there).
std::uint64_t lowestLimit(const Launch& launch, std::uint64_t low, std::uint64_t high) {
    if (!completesUnder(launch, high)) {
        return 0;
    }
    if (completesUnder(launch, low)) {
        return low;
    }
    while (high - low > kMiB) {
        const std::uint64_t middle = low + (high - low) / 2;
        (completesUnder(launch, middle) ? high : low) = middle;
    }
    return high;
}

}  // namespace

void benchSizing(const Options& options) {
    const std::string cachePath = options.dir + "/qrv_bench_sizing.bin";
    const std::string archivePath = options.dir + "/qrv_bench_sizing.abc";
    // the median of five at least: a run now and then maps and takes a huge
    // page or two more, as its timing falls (S3 about one run in six, whose
    // median of three then crosses the model about once in fifteen runs of
    // this mode)
    const int runs = std::max(5, std::min(options.runs, 7));
    std::vector<std::string> drifts;
    for (const Case& c : cases(options)) {
        writeCache(cachePath, c.scene);
        std::vector<double> infoSeconds;
        std::string line;
        for (int r = 0; r < runs; ++r) {
            const RunResult info = runTimed({QRV_CACHE_INFO, cachePath});
            infoSeconds.push_back(info.seconds);
            line = info.out;
        }
        std::printf("N1  %s\n", c.name.c_str());
        const struct {
            const char* name;
            const char* key;
            const std::vector<int>& processors;
        } sides[] = {{"one processor", "one_processor", options.oneProcessor},
                     {"two processors", "two_processors", options.twoProcessors}};
        for (const auto& side : sides) {
            const double model =
                static_cast<double>(jsonNumber(line, side.key, "peak_resident_bytes"));
            const double limit =
                static_cast<double>(jsonNumber(line, side.key, "memory_limit_bytes"));
            const std::uint64_t addressSpace =
                jsonNumber(line, side.key, "address_space_limit_bytes");
            std::vector<double> peaks;
            std::vector<double> seconds;
            for (int r = 0; r < runs; ++r) {
                const RunResult run =
                    launch::run(exportLaunch(options, cachePath, archivePath, side.processors));
                if (run.exitStatus != 0) {
                    throw std::runtime_error("the export failed: " + run.err);
                }
                peaks.push_back(static_cast<double>(run.peakKb) * 1024);
                seconds.push_back(run.seconds);
            }
            unlink(archivePath.c_str());
            const double peak = median(peaks);
            const double highest = *std::max_element(peaks.begin(), peaks.end());
            const std::uint64_t lowest = lowestLimit(
                exportLaunch(options, cachePath, archivePath, side.processors),
                static_cast<std::uint64_t>(static_cast<double>(addressSpace) / 1.25), addressSpace);
            std::printf(
                "      %-14s peak %.1f MiB (to %.1f), model %.1f MiB (%+.1f %%), limit %.1f MiB; "
                "ulimit -v from %.1f MiB, model %.1f MiB (%+.1f %%); info %.1f ms, %.2f %% of "
                "the export's %.2f s\n",
                side.name, mib(peak), mib(highest), mib(model), 100 * (model / peak - 1),
                mib(limit), mib(static_cast<double>(lowest)),
                mib(static_cast<double>(addressSpace)),
                lowest == 0
                    ? 0.0
                    : 100 * (static_cast<double>(addressSpace) / static_cast<double>(lowest) - 1),
                1000 * median(infoSeconds), 100 * median(infoSeconds) / median(seconds),
                median(seconds));
            const std::string where = c.name + ", " + side.name;
            const SharedNormalsAllowance allowance =
                sharedNormalsAllowance(c.name, line, side.processors.size() > 1);
            if (allowance.resident > 0) {
                std::printf(
                    "      %-14s of which shared normals the model cannot tell %.1f MiB "
                    "(%.1f MiB of address space): the rest %+.1f %% of the peak\n",
                    "", mib(allowance.resident), mib(allowance.addressSpace),
                    100 * ((model - allowance.resident) / peak - 1));
            }
            if (model < peak) {
                drifts.push_back(where + ": the peak is above the model");
            }
            if (limit < highest) {
                drifts.push_back(where + ": a run's peak is above the memory limit");
            }
            // a resident peak moves in whole huge pages: below 20 MiB one of
            // them is more than a tenth of it
            if (model > std::max((1 + kMostAbove) * peak, peak + kHugePage) + allowance.resident) {
                drifts.push_back(where +
                                 ": the model is more than 10 % (or one huge page) "
                                 "above the peak");
            }
            if (lowest == 0) {
                drifts.push_back(where + ": a run failed under the model's address space");
            } else if (static_cast<double>(addressSpace) >
                       (1 + kMostAbove) * static_cast<double>(lowest) + kLayoutBand +
                           allowance.addressSpace) {
                drifts.push_back(where +
                                 ": the model's address space is more than 10 % above "
                                 "the lowest limit under which every run completes");
            }
        }
    }
    unlink(cachePath.c_str());
    std::fflush(stdout);
    if (!drifts.empty()) {
        std::string all;
        for (const std::string& drift : drifts) {
            all += "\n  " + drift;
        }
        throw std::runtime_error("the memory model (src/sizing/memory_model.h) no longer holds:" +
                                 all);
    }
    std::printf("N1  the memory model bounds every case within 10 %%\n");
}

}  // namespace qrv::bench
