// Export benchmark: for each shape, writes a cache with the cache builder, then
// runs in turn the exporter as a user runs it and three library floors
// (qrv_bench_floor: the same archive written by the archive library alone,
// timed on the library's work only): the buffered floor, full samples through a
// buffered file stream that writes as the export's does; the path floor, full
// samples through the library's path-based writer; and the changed-only floor,
// the buffered stream given after each mesh's first sample only what changed.
// Then the export, the buffered and the changed-only floor on one processor.
// Checks that the four archives are the same bytes. Prints median times, the
// median ratios over the runs (with their spread) of wall time and of processor
// time (user and system), minor page faults, peak resident sizes and
// throughput. Figures are printed, never asserted. With --caches it only writes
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

#include "modes.h"
#include "options.h"
#include "runs.h"
#include "shapes.h"

namespace qrv::bench {
namespace {

// Reads the command line into `options`; false when it is not understood.
bool parseOptions(int argc, char** argv, Options& options) {
    options.dir = scratchDir();
    for (int a = 1; a < argc; ++a) {
        const std::string arg = argv[a];
        if (arg == "--quick") {
            options.quick = true;
            options.runs = 1;
        } else if (arg == "--scale") {
            options.scale = true;
        } else if (arg == "--memory") {
            options.memory = true;
        } else if (arg == "--sizing") {
            options.sizing = true;
        } else if (arg == "--caches") {
            options.cachesOnly = true;
        } else if (arg == "--runs" && a + 1 < argc) {
            options.runs = std::max(1, std::atoi(argv[++a]));
        } else if (arg == "--dir" && a + 1 < argc) {
            options.dir = argv[++a];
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
    return true;
}

// --memory, --scale, or the chosen shapes in the mode the options say.
void runModes(const Options& options) {
    if (options.memory) {
        benchMemory(options);
        return;
    }
    if (options.sizing) {
        benchSizing(options);
        return;
    }
    if (options.scale) {
        benchScaleSamples(options);
        benchScaleGroups(options);
        return;
    }
    const auto chosen = [&](const std::string& name) {
        return options.only.empty() ||
               std::find(options.only.begin(), options.only.end(), name) != options.only.end();
    };
    for (const Shape& s : shapes(options.quick)) {
        if (!chosen(s.name)) {
            continue;
        }
        if (options.cachesOnly) {
            const std::string path = options.dir + "/qrv_bench_" + s.name + ".bin";
            writeCache(path, s.scene);
            std::printf("%s\n", path.c_str());
        } else if (!options.against.empty()) {
            benchAgainst(s, options);
        } else {
            benchShape(s, options);
        }
    }
    if (!options.quick && !options.cachesOnly && options.against.empty() && chosen("S5")) {
        benchInspect(options);
    }
}

}  // namespace
}  // namespace qrv::bench

int main(int argc, char** argv) {
    qrv::bench::Options options;
    if (!qrv::bench::parseOptions(argc, argv, options)) {
        std::fprintf(
            stderr,
            "Usage: qrv_bench [--quick] [--memory] [--sizing] [--scale] [--caches] [--runs N] "
            "[--dir DIR] [--shape S1 ...] [--exporter EXPORTER] [--against EXPORTER]\n");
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
