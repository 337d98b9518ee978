// A shape's export against its limit and the library floors (qrv_bench_floor,
// floor/): the export and the floors in turn on two processors, then the
// export and the buffered floors on one, and whether their archives are the
// same bytes.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "modes.h"
#include "runs.h"
#include "stats.h"

namespace qrv::bench {

namespace {

using launch::RunResult;

// A program of a pass: the export, timed as a whole process, or a floor,
// which prints what it timed.
struct Program {
    Program(std::string name_, std::string program, std::string archivePath_, bool floor_)
        : name(std::move(name_)),
          command{std::move(program)},
          archivePath(std::move(archivePath_)),
          floor(floor_) {}

    std::string name;
    std::vector<std::string> command;  // the program and its options, before the two paths
    std::string archivePath;
    bool floor;
    Side side;
    std::vector<double> freshSeconds;  // a floor's timed work that faulted in fresh buffers
    Figures figures;                   // a floor's first run's
};

// The programs of one pass, run on `processors`; the export comes first.
struct Pass {
    std::string name;
    std::vector<int> processors;
    std::vector<Program> programs;
};

Program floorProgram(const std::string& name, const std::string& program, const std::string& flag,
                     const std::string& prefix) {
    Program p(name, program, prefix + "_" + name + ".abc", true);
    if (!flag.empty()) {
        p.command.push_back(flag);
    }
    return p;
}

// The passes over a shape whose cache and archives are `prefix`.bin and
// `prefix`*.abc: on two processors the export and every floor (the stock
// floor where it is built), on one the export and the buffered ones.
std::vector<Pass> passesOf(const std::string& prefix, const Options& options) {
    const bool stock = !std::string(QRV_STOCK_FLOOR).empty();
    std::vector<Pass> passes{{"two processors", options.twoProcessors, {}},
                             {"one processor", options.oneProcessor, {}}};
    for (Pass& pass : passes) {
        const bool both = &pass == &passes.front();
        pass.programs.emplace_back("export", options.exporter, prefix + ".abc", false);
        pass.programs.push_back(floorProgram("buffered", QRV_FLOOR, "--buffered", prefix));
        if (stock) {
            pass.programs.push_back(floorProgram("stock", QRV_STOCK_FLOOR, "--buffered", prefix));
        }
        if (both) {
            pass.programs.push_back(floorProgram("path", QRV_FLOOR, "", prefix));
        }
        pass.programs.push_back(floorProgram("changed", QRV_FLOOR, "--changed", prefix));
    }
    return passes;
}

// What the runs of a shape measured.
struct ShapeRuns {
    std::vector<Pass> passes;
    std::string differ;  // the floors whose archive is not the export's
    Work work;
};

// Runs every pass, its programs in turn in every run, so that a run of the
// export and the floors' runs after it saw one machine speed. Each floor's
// archive is compared with the export's after the first run, through their
// digests, and every archive is removed right after its run (truncating one,
// gigabytes on some shapes, would be timed), so that no more than one
// archive is on the scratch file system at a time; but the last export's,
// which the inspection reads.
ShapeRuns runShape(const std::string& prefix, const Options& options) {
    const std::string cachePath = prefix + ".bin";
    ShapeRuns runs{passesOf(prefix, options), "", {}};
    std::string exportDigest;
    for (Pass& pass : runs.passes) {
        const bool first = &pass == &runs.passes.front();
        for (int r = 0; r < options.runs; ++r) {
            for (Program& p : pass.programs) {
                unlink(p.archivePath.c_str());
                std::vector<std::string> args = p.command;
                args.push_back(cachePath);
                args.push_back(p.archivePath);
                const RunResult run = runTimed(args, pass.processors);
                if (first && r == 0) {
                    const std::string digest = fileDigest(p.archivePath);
                    if (!p.floor) {
                        exportDigest = digest;
                        struct stat archive {};
                        stat(p.archivePath.c_str(), &archive);
                        runs.work.archiveBytes = static_cast<double>(archive.st_size);
                    } else if (digest != exportDigest) {
                        runs.differ += (runs.differ.empty() ? "" : ", ") + p.name;
                    }
                }
                if (!p.floor) {
                    p.side.add(run, run.seconds, run.cpuSeconds);
                    if (&pass == &runs.passes.back() && r + 1 == options.runs) {
                        continue;  // the inspection's
                    }
                } else {
                    const Figures figures = readFigures(run.out);
                    p.side.add(run, figure(figures, "seconds"), figure(figures, "cpu"));
                    p.freshSeconds.push_back(figure(figures, "fresh"));
                    if (r == 0) {
                        p.figures = figures;
                    }
                }
                unlink(p.archivePath.c_str());
            }
        }
    }
    for (const Program& p : runs.passes.front().programs) {
        if (p.name == "changed") {
            runs.work.handed = p.figures;
        }
    }
    return runs;
}

// One line of `what` for every program of `pass`: `figure` of each.
template <class Figure>
void printRow(const Pass& pass, const char* what, Figure figure, std::size_t from = 0) {
    std::string row;
    for (std::size_t k = from; k < pass.programs.size(); ++k) {
        row += (row.empty() ? "" : ", ") + pass.programs[k].name + " " + figure(pass.programs[k]);
    }
    std::printf("    %s, %s: %s\n", pass.name.c_str(), what, row.c_str());
}

std::string number(const char* format, double value) {
    char text[32];
    std::snprintf(text, sizeof text, format, value);
    return text;
}

void printShape(const Shape& s, const ShapeRuns& runs, const Limit& limit) {
    const Pass& two = runs.passes.front();
    const Side& exported = two.programs.front().side;
    const double exportMedian = median(exported.seconds);
    std::printf(
        "%-3s %s: %.1f MB cache, %.1f MB archive, %.1f MB/s, %.0f mesh samples/s, archives %s%s\n",
        s.name.c_str(), s.description.c_str(), runs.work.cacheBytes / 1e6,
        runs.work.archiveBytes / 1e6, runs.work.cacheBytes / 1e6 / exportMedian,
        static_cast<double>(s.meshSamples) / exportMedian,
        runs.differ.empty() ? "identical" : "DIFFER: ", runs.differ.c_str());
    std::printf("    limit %s\n", describe(limit, runs.work).c_str());
    for (const Pass& pass : runs.passes) {
        const Side& exportSide = pass.programs.front().side;
        const std::vector<double> limits(exportSide.seconds.size(), limit.seconds());
        printRow(pass, ("median s on CPU " + processorList(pass.processors)).c_str(),
                 [](const Program& p) { return number("%.3f", median(p.side.seconds)); });
        printRow(pass, "median cpu s",
                 [](const Program& p) { return number("%.3f", median(p.side.cpuSeconds)); });
        const auto ratios = [&](const char* what, std::vector<double> Side::*field) {
            printRow(
                pass, what,
                [&](const Program& p) { return pairedRatio(exportSide.*field, p.side.*field); }, 1);
        };
        std::printf("    %s, export/limit: wall %s, cpu %s\n", pass.name.c_str(),
                    pairedRatio(exportSide.seconds, limits).c_str(),
                    pairedRatio(exportSide.cpuSeconds, limits).c_str());
        ratios("wall export/floor", &Side::seconds);
        ratios("cpu export/floor", &Side::cpuSeconds);
        printRow(
            pass, "fresh memory s in the floors' time",
            [](const Program& p) { return number("%.3f", median(p.freshSeconds)); }, 1);
    }
    printRow(two, "minor faults",
             [](const Program& p) { return number("%.0f", median(p.side.faults)); });
    printRow(two, "peak RSS MB", [](const Program& p) {
        return number("%.1f", static_cast<double>(p.side.peakKb) / 1024);
    });
    std::fflush(stdout);
}

}  // namespace

void benchShape(const Shape& s, const Options& options, const Rates& rates) {
    const std::string prefix = options.dir + "/qrv_bench_" + s.name;
    const auto cacheBytes = static_cast<double>(writeCache(prefix + ".bin", s.scene));
    ShapeRuns runs = runShape(prefix, options);
    runs.work.cacheBytes = cacheBytes;
    printShape(s, runs, limitOf(rates, runs.work));
    unlink((prefix + ".bin").c_str());
    if (s.name != "S2") {
        unlink((prefix + ".abc").c_str());
    }
}

}  // namespace qrv::bench
