// S5: the inspection of a large archive, which reads only the first and the
// last sample of a mesh.
#include <unistd.h>

#include <cstdio>
#include <string>

#include "modes.h"
#include "runs.h"
#include "scenes.h"
#include "stats.h"

namespace qrv::bench {

using launch::RunResult;

// --inspect of the large mesh's archive and of a 2-sample archive of the same
// mesh: only the first and last samples are read, so the times should match.
void benchInspect(const Options& options) {
    const std::string many = options.dir + "/qrv_bench_S2.abc";
    if (access(many.c_str(), R_OK) != 0) {
        return;
    }
    const std::string cachePath = options.dir + "/qrv_bench_S5.bin";
    const std::string twoPath = options.dir + "/qrv_bench_S5.abc";
    writeCache(cachePath, [] { return builder::wavedGridScene(999, 999, 2, 1); });
    runTimed({options.exporter, cachePath, twoPath});
    Side manySamples;
    Side twoSamples;
    for (int r = 0; r < options.runs; ++r) {
        const RunResult manyRun = runTimed({options.exporter, "--inspect", many});
        manySamples.add(manyRun, manyRun.seconds, manyRun.cpuSeconds);
        const RunResult twoRun = runTimed({options.exporter, "--inspect", twoPath});
        twoSamples.add(twoRun, twoRun.seconds, twoRun.cpuSeconds);
    }
    std::printf(
        "S5  --inspect, 1,000,000 points: 48 samples %.3f s, 2 samples %.3f s, "
        "48/2 %s\n",
        median(manySamples.seconds), median(twoSamples.seconds),
        pairedRatio(manySamples, twoSamples).c_str());
    unlink(cachePath.c_str());
    unlink(twoPath.c_str());
    unlink(many.c_str());
}

}  // namespace qrv::bench
