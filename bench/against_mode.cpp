// The exporter against another exporter, shape by shape.
#include <unistd.h>

#include <cstdio>
#include <string>

#include "modes.h"
#include "runs.h"
#include "stats.h"

namespace qrv::bench {

using launch::RunResult;

// The exporter and options.against in turn, each pair on one machine
// speed, on two processors of the benchmark's set and then on one; each
// archive is removed after its run, and compared through its digest.
void benchAgainst(const Shape& s, const Options& options) {
    const std::string prefix = options.dir + "/qrv_bench_" + s.name;
    const std::string cachePath = prefix + ".bin";
    const std::string paths[] = {prefix + ".abc", prefix + "_other.abc"};
    const std::string exporters[] = {options.exporter, options.against};
    writeCache(cachePath, s.scene);
    for (const auto* processors : {&options.twoProcessors, &options.oneProcessor}) {
        Side sides[2];
        std::string digests[2];
        for (int r = 0; r < options.runs; ++r) {
            for (int e = 0; e < 2; ++e) {
                const RunResult run = runTimed({exporters[e], cachePath, paths[e]}, *processors);
                sides[e].add(run, run.seconds, run.cpuSeconds);
                if (r == 0) {
                    digests[e] = fileDigest(paths[e]);
                }
                unlink(paths[e].c_str());
            }
        }
        const bool identical = digests[0] == digests[1];
        std::printf(
            "%-3s %s%s: median s %.3f / %.3f, other/build wall %s, cpu %s; peak RSS MB "
            "%.1f / %.1f; archives %s\n",
            s.name.c_str(), s.description.c_str(),
            processors->size() > 1 ? ", two processors" : ", one processor",
            median(sides[0].seconds), median(sides[1].seconds),
            pairedRatio(sides[1], sides[0]).c_str(), pairedCpuRatio(sides[1], sides[0]).c_str(),
            static_cast<double>(sides[0].peakKb) / 1024,
            static_cast<double>(sides[1].peakKb) / 1024, identical ? "identical" : "DIFFER");
        std::fflush(stdout);
    }
    unlink(cachePath.c_str());
}

}  // namespace qrv::bench
