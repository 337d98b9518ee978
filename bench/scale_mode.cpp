// X1 and X2: what an archive costs as it grows.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "modes.h"
#include "runs.h"
#include "scenes.h"
#include "sizing/memory_model.h"
#include "stats.h"

namespace qrv::bench {

namespace {

using launch::RunResult;

// The median peak resident size, in bytes, of `runs` runs of `args`.
double medianPeakBytes(const std::vector<std::string>& args, const std::string& archivePath,
                       int runs) {
    std::vector<double> peaks;
    for (int r = 0; r < runs; ++r) {
        unlink(archivePath.c_str());
        peaks.push_back(static_cast<double>(runTimed(args).peakKb) * 1024);
    }
    unlink(archivePath.c_str());
    return median(peaks);
}

// Peak resident size over the number of mesh samples: N meshes of 100 points
// (a 9 x 9 grid) with `samples` samples each, turning or only moving. The
// slope is what one more mesh sample costs until the archive is closed: the
// archive library keeps an entry for every distinct array sample it wrote.
void benchScaleSamples(const Options& options) {
    const std::uint32_t samples = options.quick ? 200 : 3601;
    const std::vector<std::uint32_t> meshCounts =
        options.quick ? std::vector<std::uint32_t>{2, 4}
                      : std::vector<std::uint32_t>{25, 50, 100, 200};
    const std::string cachePath = options.dir + "/qrv_bench_scale.bin";
    const std::string archivePath = options.dir + "/qrv_bench_scale.abc";
    const struct {
        const char* name;
        builder::PoseMaker poses;
        std::uint64_t modelBytes;  // the memory model's bytes per mesh sample
    } kinds[] = {{"turning every sample", builder::turningPoses, model::kBytesPerTurningSample},
                 {"translation only", builder::slidingPoses, model::kBytesPerMovingSample}};
    for (const auto& kind : kinds) {
        std::vector<double> meshSamples;
        std::vector<double> peaks[3];  // export, buffered floor, changed-only floor
        std::string row;
        for (const std::uint32_t meshes : meshCounts) {
            writeCache(cachePath,
                       [&] { return builder::wavedGridScene(9, 9, samples, meshes, kind.poses); });
            meshSamples.push_back(static_cast<double>(meshes) * samples);
            peaks[0].push_back(medianPeakBytes({options.exporter, cachePath, archivePath},
                                               archivePath, options.runs));
            peaks[1].push_back(medianPeakBytes({QRV_FLOOR, "--buffered", cachePath, archivePath},
                                               archivePath, options.runs));
            peaks[2].push_back(medianPeakBytes({QRV_FLOOR, "--changed", cachePath, archivePath},
                                               archivePath, options.runs));
            char cell[96];
            std::snprintf(cell, sizeof cell, "%s%u: %.1f", row.empty() ? "" : ", ", meshes,
                          peaks[0].back() / 1048576);
            row += cell;
        }
        std::printf(
            "X1  %u samples of 100 points, %s: export peak MiB by meshes %s; per mesh sample: "
            "export %.0f B (model %llu B), buffered floor %.0f B, changed-only floor %.0f B\n",
            samples, kind.name, row.c_str(), slope(meshSamples, peaks[0]),
            static_cast<unsigned long long>(kind.modelBytes), slope(meshSamples, peaks[1]),
            slope(meshSamples, peaks[2]));
        std::fflush(stdout);
    }
    unlink(cachePath.c_str());
}

// One mesh of 100,489 faces with G material groups (group g holds faces g,
// g + G, g + 2G, ...), one sample: processor time and peak resident size per
// group, as slopes over G.
void benchScaleGroups(const Options& options) {
    const std::vector<std::uint32_t> groupCounts =
        options.quick ? std::vector<std::uint32_t>{100, 1000}
                      : std::vector<std::uint32_t>{1000, 10000, 50000, 100000};
    const std::string cachePath = options.dir + "/qrv_bench_groups.bin";
    const std::string archivePath = options.dir + "/qrv_bench_groups.abc";
    std::vector<double> groups;
    std::vector<double> cpu;
    std::vector<double> peaks;
    std::string row;
    for (const std::uint32_t count : groupCounts) {
        writeCache(cachePath, [count] { return builder::materialGroupsScene(count); });
        std::vector<double> seconds;
        std::vector<double> peak;
        for (int r = 0; r < options.runs; ++r) {
            unlink(archivePath.c_str());
            const RunResult run = runTimed({options.exporter, cachePath, archivePath});
            seconds.push_back(run.cpuSeconds);
            peak.push_back(static_cast<double>(run.peakKb) * 1024);
        }
        groups.push_back(count);
        cpu.push_back(median(seconds));
        peaks.push_back(median(peak));
        char cell[96];
        std::snprintf(cell, sizeof cell, "%s%u: %.2f s %.1f MiB", row.empty() ? "" : ", ", count,
                      cpu.back(), peaks.back() / 1048576);
        row += cell;
    }
    std::printf(
        "X2  one mesh, 100,489 faces, G material groups: %s; per group %.1f us, %.0f B (model "
        "%llu B)\n",
        row.c_str(), slope(groups, cpu) * 1e6, slope(groups, peaks),
        static_cast<unsigned long long>(model::kBytesPerMaterialGroup));
    std::fflush(stdout);
    unlink(cachePath.c_str());
    unlink(archivePath.c_str());
}

}  // namespace

void benchScale(const Options& options) {
    benchScaleSamples(options);
    benchScaleGroups(options);
}

}  // namespace qrv::bench
