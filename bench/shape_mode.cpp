// A shape's export against the library floors (qrv_bench_floor, floor/): the
// export and the three floors in turn, then the export and two floors on one
// processor, and whether their archives are the same bytes.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "modes.h"
#include "runs.h"
#include "stats.h"

namespace qrv::bench {

namespace {

using launch::RunResult;

// A floor prints its timed wall seconds and the processor seconds of the
// same work.
void addFloorRun(Side& side, const RunResult& run) {
    char* rest = nullptr;
    const double seconds = std::strtod(run.out.c_str(), &rest);
    side.add(run, seconds, std::strtod(rest, nullptr));
}

// One of the library floors, run with `flag` (none for the path floor).
struct Floor {
    Floor(std::string name_, std::string flag_, std::string archivePath_, bool oneCore_)
        : name(std::move(name_)),
          flag(std::move(flag_)),
          archivePath(std::move(archivePath_)),
          oneCore(oneCore_) {}

    std::string name;
    std::string flag;
    std::string archivePath;
    bool oneCore;  // run again on one processor
    Side side;
    Side oneCoreSide;
    bool identical = false;

    RunResult run(const std::string& cachePath, int onlyProcessor = -1) const {
        std::vector<std::string> args{QRV_FLOOR};
        if (!flag.empty()) {
            args.push_back(flag);
        }
        args.push_back(cachePath);
        args.push_back(archivePath);
        // each run writes a new file: truncating the last run's archive
        // (gigabytes on some shapes) would be timed
        unlink(archivePath.c_str());
        return runTimed(args, onlyProcessor);
    }
};

// What the runs of a shape measured.
struct ShapeRuns {
    Side exported;
    Side exportedOneCore;
    std::vector<Floor> floors;  // buffered, path, changed
};

// The export as a user runs it and the three floors, in turn; then the export
// and the buffered and changed-only floors on one processor. Each floor's
// archive is compared with the export's after the first run, and removed
// after every run, so that no more than two archives are on the scratch file
// system at once.
ShapeRuns runShape(const std::string& prefix, const Options& options) {
    const std::string cachePath = prefix + ".bin";
    const std::string exportPath = prefix + ".abc";
    ShapeRuns runs{{},
                   {},
                   {{"buffered", "--buffered", prefix + "_buffered.abc", true},
                    {"path", "", prefix + "_path.abc", false},
                    {"changed", "--changed", prefix + "_changed.abc", true}}};
    const auto runExport = [&](int onlyProcessor) {
        unlink(exportPath.c_str());
        return runTimed({options.exporter, cachePath, exportPath}, onlyProcessor);
    };
    for (int r = 0; r < options.runs; ++r) {
        const RunResult run = runExport(-1);
        runs.exported.add(run, run.seconds, run.cpuSeconds);
        for (Floor& floor : runs.floors) {
            addFloorRun(floor.side, floor.run(cachePath));
            if (r == 0) {
                floor.identical = sameBytes(exportPath, floor.archivePath);
            }
            unlink(floor.archivePath.c_str());
        }
    }
    for (int r = 0; r < options.runs; ++r) {
        const RunResult run = runExport(0);
        runs.exportedOneCore.add(run, run.seconds, run.cpuSeconds);
        for (Floor& floor : runs.floors) {
            if (floor.oneCore) {
                addFloorRun(floor.oneCoreSide, floor.run(cachePath, 0));
                unlink(floor.archivePath.c_str());
            }
        }
    }
    return runs;
}

void printShape(const Shape& s, std::uint64_t cacheBytes, const ShapeRuns& runs) {
    const Side& exported = runs.exported;
    const Side& oneCore = runs.exportedOneCore;
    const Floor& buffered = runs.floors[0];
    const Floor& path = runs.floors[1];
    const Floor& changed = runs.floors[2];
    std::string archives;
    for (const Floor& floor : runs.floors) {
        if (!floor.identical) {
            archives += (archives.empty() ? "DIFFER: " : ", ") + floor.name;
        }
    }
    const double exportMedian = median(exported.seconds);
    std::printf("%-3s %s: %.1f MB cache, %.1f MB/s, %.0f mesh samples/s, archives %s\n",
                s.name.c_str(), s.description.c_str(), static_cast<double>(cacheBytes) / 1e6,
                static_cast<double>(cacheBytes) / 1e6 / exportMedian,
                static_cast<double>(s.meshSamples) / exportMedian,
                archives.empty() ? "identical" : archives.c_str());
    // the medians of `field` (wall or processor seconds) of every side
    const auto medians = [&](const char* what, std::vector<double> Side::*field) {
        std::printf(
            "    median %s: export %.3f, buffered floor %.3f, path floor %.3f, changed floor "
            "%.3f; one core: export %.3f, buffered floor %.3f, changed floor %.3f\n",
            what, median(exported.*field), median(buffered.side.*field), median(path.side.*field),
            median(changed.side.*field), median(oneCore.*field),
            median(buffered.oneCoreSide.*field), median(changed.oneCoreSide.*field));
    };
    medians("s", &Side::seconds);
    medians("cpu s", &Side::cpuSeconds);
    const auto ratios = [&](const char* what, std::vector<double> Side::*field) {
        std::printf(
            "    %s export/buffered %s, export/path %s, export/changed %s; one core "
            "export/buffered %s, export/changed %s\n",
            what, pairedRatio(exported.*field, buffered.side.*field).c_str(),
            pairedRatio(exported.*field, path.side.*field).c_str(),
            pairedRatio(exported.*field, changed.side.*field).c_str(),
            pairedRatio(oneCore.*field, buffered.oneCoreSide.*field).c_str(),
            pairedRatio(oneCore.*field, changed.oneCoreSide.*field).c_str());
    };
    ratios("wall:", &Side::seconds);
    ratios("cpu: ", &Side::cpuSeconds);
    std::printf(
        "    minor faults: export %.0f, buffered %.0f, path %.0f, changed %.0f; peak RSS "
        "MB: export %.1f, buffered %.1f, path %.1f, changed %.1f\n",
        median(exported.faults), median(buffered.side.faults), median(path.side.faults),
        median(changed.side.faults), static_cast<double>(exported.peakKb) / 1024,
        static_cast<double>(buffered.side.peakKb) / 1024,
        static_cast<double>(path.side.peakKb) / 1024,
        static_cast<double>(changed.side.peakKb) / 1024);
    std::fflush(stdout);
}

}  // namespace

void benchShape(const Shape& s, const Options& options) {
    const std::string prefix = options.dir + "/qrv_bench_" + s.name;
    const std::uint64_t cacheBytes = writeCache(prefix + ".bin", s.scene);
    printShape(s, cacheBytes, runShape(prefix, options));
    unlink((prefix + ".bin").c_str());
    if (s.name != "S2") {
        unlink((prefix + ".abc").c_str());
    }
}

}  // namespace qrv::bench
