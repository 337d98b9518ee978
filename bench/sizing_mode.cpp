// N1: the memory model against what exports take. For every shape and every
// case of the memory-limit table: qrv_cache_info's time beside the export's,
// its peak resident memory beside the peaks measured on one processor and on
// two, and its address-space limit tried as `ulimit -v` (every run completes
// under it; some run fails under a tenth less). The model must be an upper
// bound within 10 %: where it is not, the mode says so for each case and the
// benchmark fails, so that a change that moves the figures shows.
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
                    int onlyProcessor) {
    Launch launch;
    launch.program = options.exporter;
    launch.args = {cache, archive};
    launch.onlyProcessor = onlyProcessor;
    launch.out = launch::Stream::kNull;
    return launch;
}

// Runs `launch` kLimitRuns times under `limit`, one after another, so that no
// more than one archive (of gigabytes, for some shapes) lies in the scratch
// folder at a time; how many completed.
std::size_t completedUnder(Launch launch, std::uint64_t limit) {
    launch.addressSpaceLimit = limit;
    std::size_t completed = 0;
    for (std::size_t r = 0; r < kLimitRuns; ++r) {
        const RunResult run = launch::run(launch);
        unlink(launch.args[1].c_str());
        if (run.exitStatus != 0 && run.exitStatus != 1) {
            throw std::runtime_error("the export ended with status " +
                                     std::to_string(run.exitStatus) + " under a limit");
        }
        completed += run.exitStatus == 0 ? 1 : 0;
    }
    return completed;
}

}  // namespace

void benchSizing(const Options& options) {
    const std::string cachePath = options.dir + "/qrv_bench_sizing.bin";
    const std::string archivePath = options.dir + "/qrv_bench_sizing.abc";
    const int runs = std::max(1, std::min(options.runs, 3));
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
            int onlyProcessor;
        } sides[] = {{"one processor", "one_processor", 0},
                     {"two processors", "two_processors", -1}};
        for (const auto& side : sides) {
            const double model =
                static_cast<double>(jsonNumber(line, side.key, "peak_resident_bytes"));
            const std::uint64_t addressSpace =
                jsonNumber(line, side.key, "address_space_limit_bytes");
            std::vector<double> peaks;
            std::vector<double> seconds;
            for (int r = 0; r < runs; ++r) {
                const RunResult run =
                    launch::run(exportLaunch(options, cachePath, archivePath, side.onlyProcessor));
                if (run.exitStatus != 0) {
                    throw std::runtime_error("the export failed: " + run.err);
                }
                peaks.push_back(static_cast<double>(run.peakKb) * 1024);
                seconds.push_back(run.seconds);
            }
            unlink(archivePath.c_str());
            const double lowest = *std::min_element(peaks.begin(), peaks.end());
            const double highest = *std::max_element(peaks.begin(), peaks.end());
            const Launch limited =
                exportLaunch(options, cachePath, archivePath, side.onlyProcessor);
            const std::size_t atModel = completedUnder(limited, addressSpace);
            const auto below =
                static_cast<std::uint64_t>(static_cast<double>(addressSpace) / (1 + kMostAbove));
            const std::size_t belowModel = completedUnder(limited, below);
            std::printf(
                "      %-14s peak %.1f to %.1f MiB, model %.1f MiB (%+.1f %%); ulimit -v %.1f MiB: "
                "%zu of %zu complete, %.1f MiB: %zu of %zu; info %.1f ms, %.2f %% of the export's "
                "%.2f s\n",
                side.name, mib(lowest), mib(highest), mib(model), 100 * (model / highest - 1),
                mib(static_cast<double>(addressSpace)), atModel, kLimitRuns,
                mib(static_cast<double>(below)), belowModel, kLimitRuns, 1000 * median(infoSeconds),
                100 * median(infoSeconds) / median(seconds), median(seconds));
            const std::string where = c.name + ", " + side.name;
            if (model < highest) {
                drifts.push_back(where + ": the peak is above the model");
            }
            if (model > (1 + kMostAbove) * lowest) {
                drifts.push_back(where + ": the model is more than 10 % above the peak");
            }
            if (atModel != kLimitRuns) {
                drifts.push_back(where + ": a run failed under the model's address space");
            }
            if (belowModel == kLimitRuns) {
                drifts.push_back(where + ": every run completed under a tenth less address space");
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
