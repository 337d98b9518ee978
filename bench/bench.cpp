// Export benchmark: for each shape, writes a cache with the cache builder, then
// runs in turn the exporter as a user runs it and three library floors
// (qrv_bench_floor: the same archive written by the archive library alone,
// timed on the library's work only): the buffered floor, full samples through a
// buffered file stream that writes as the export's does; the path floor, full
// samples through the library's path-based writer; and the changed-only floor,
// the buffered stream given after each mesh's first sample only what changed.
// With the unpatched archive library built (scripts/install-deps.sh
// --stock-library), the stock floor too: the buffered floor built against it.
// All of that on two processors of the set the benchmark was started in, then
// the export and the buffered floors on one of them. Checks that the archives
// are the same bytes. Each shape's limit is the serial sum of the work that no
// exporter can avoid, at the machine's rates measured at the start of the run
// (qrv_bench_rates, floor/machine_rates.cpp): reading the cache, writing the
// archive, hashing every array handed to the library, posing. Prints median
// times, the median ratios over the runs (with their spread) of wall time and
// of processor time (user and system) to the limit and to the floors, the
// floors' time spent faulting in fresh buffers, minor page faults, peak
// resident sizes and throughput. Figures are printed, never asserted. With --caches it only writes
// the chosen shapes' caches (qrv_bench_SHAPE.bin in the scratch folder), for
// profiling by hand. --exporter runs another exporter than the build's. With
// --against OTHER it runs, for each shape, the exporter and the exporter OTHER
// in pairs instead (another build of it: the statically linked one, or
// yesterday's), checks that they write the same bytes, and prints the paired
// ratios OTHER / build. --scale measures what an archive costs as it grows: the
// peak resident size of the export and of the buffered and changed-only floors
// over N meshes of 100 points x 3,601 samples (turning, and moving without
// turning), fitted to a line whose slope is the cost of one more mesh sample;
// and one mesh with G material groups, whose processor time and peak resident
// size per group are the slopes over G. --sizing holds qrv_cache_info's
// figures to what the exports of the shapes and of the memory-limit table
// take, and fails when the memory model no longer bounds them within 10 %.
//
// This file reads the options and runs the modes (modes.h); the shapes'
// scenes come from the testing library (testing/scenes.h), and the floors are
// their own program (floor/).
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>
#include <utility>

#include "limit.h"
#include "modes.h"
#include "options.h"
#include "runs.h"
#include "shapes.h"

namespace qrv::bench {

bool Options::chosen(const std::string& shape) const {
    return only.empty() || std::find(only.begin(), only.end(), shape) != only.end();
}

namespace {

// The modes that run instead of the shape table, by their option.
const std::pair<const char*, void (*)(const Options&)> kModes[] = {
    {"--memory", benchMemory},
    {"--scale", benchScale},
    {"--farm", benchFarm},
    {"--sizing", benchSizing},
};

// Reads the command line into `options`; false when it is not understood.
bool parseOptions(int argc, char** argv, Options& options) {
    options.dir = scratchDir();
    int cpu = -1;
    for (int a = 1; a < argc; ++a) {
        const std::string arg = argv[a];
        const auto mode = std::find_if(std::begin(kModes), std::end(kModes),
                                       [&](const auto& m) { return arg == m.first; });
        if (mode != std::end(kModes)) {
            options.mode = arg;
        } else if (arg == "--quick") {
            options.quick = true;
            options.runs = 1;
        } else if (arg == "--caches") {
            options.cachesOnly = true;
        } else if (arg == "--runs" && a + 1 < argc) {
            options.runs = std::max(1, std::atoi(argv[++a]));
        } else if (arg == "--dir" && a + 1 < argc) {
            options.dir = argv[++a];
        } else if (arg == "--disk-dir" && a + 1 < argc) {
            options.diskDir = argv[++a];
        } else if (arg == "--cpu" && a + 1 < argc) {
            cpu = std::atoi(argv[++a]);
        } else if (arg == "--shape" && a + 1 < argc) {
            options.only.push_back(argv[++a]);
        } else if (arg == "--exporter" && a + 1 < argc) {
            options.exporter = argv[++a];
        } else if (arg == "--against" && a + 1 < argc) {
            options.against = argv[++a];
        } else {
            return false;
        }
    }
    options.processors = allowedProcessors();
    const auto& set = options.processors;
    const auto at = cpu < 0 ? set.end() - 1 : std::find(set.begin(), set.end(), cpu);
    if (at == set.end()) {
        std::fprintf(stderr, "qrv_bench: processor %d is not in the set this runs on\n", cpu);
        return false;
    }
    options.oneProcessor = {*at};
    options.twoProcessors = {*at};
    if (set.size() > 1) {
        options.twoProcessors.push_back(at == set.begin() ? at[1] : at[-1]);
    }
    return true;
}

// A mode of its own, or the chosen shapes in the mode the options say.
void runModes(const Options& options) {
    for (const auto& [flag, run] : kModes) {
        if (options.mode == flag) {
            run(options);
            return;
        }
    }
    if (options.cachesOnly) {
        for (const Shape& s : shapes(options.quick)) {
            if (options.chosen(s.name)) {
                const std::string path = options.dir + "/qrv_bench_" + s.name + ".bin";
                writeCache(path, s.scene);
                std::printf("%s\n", path.c_str());
            }
        }
        return;
    }
    if (!options.against.empty()) {
        for (const Shape& s : shapes(options.quick)) {
            if (options.chosen(s.name)) {
                benchAgainst(s, options);
            }
        }
        return;
    }
    const Rates rates = measureRates(options);
    if (std::string(QRV_STOCK_FLOOR).empty()) {
        std::printf(
            "no stock floor: this build found no unpatched archive library "
            "(scripts/install-deps.sh --stock-library builds it)\n");
    }
    for (const Shape& s : shapes(options.quick)) {
        if (options.chosen(s.name)) {
            benchShape(s, options, rates);
        }
        // S5 reads S2's archive, which goes right after
        if (s.name == "S2" && !options.quick && options.chosen("S5")) {
            benchInspect(options);
        }
    }
}

}  // namespace
}  // namespace qrv::bench

int main(int argc, char** argv) {
    qrv::bench::Options options;
    if (!qrv::bench::parseOptions(argc, argv, options)) {
        std::fprintf(
            stderr,
            "Usage: qrv_bench [--quick] [--memory | --scale | --farm | --sizing] [--caches] "
            "[--runs N] [--dir DIR] [--disk-dir DIR] [--cpu N] [--shape S1 ...] "
            "[--exporter EXPORTER] [--against EXPORTER]\n");
        return 1;
    }
    try {
        qrv::bench::runModes(options);
    } catch (const std::exception& failure) {
        std::fprintf(stderr, "%s\n", failure.what());
        return 1;
    }
    return 0;
}
