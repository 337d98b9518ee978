// --farm: what a farm node that runs one export per processor gets. N
// exports at once, the k-th alone on a processor of its own of the
// benchmark's set (its last N), for N = 1, 2, 4 and the set's size, with
// their archives in the scratch folder (tmpfs where /dev/shm is writable)
// and in a folder on a disk (--disk-dir). aggregate / (N x one) is what N
// exports at once achieve against N times one export alone: T(1) / T(N),
// paired run by run, T the wall time from the first start to the last end.
// Beside it, what could hold it back, measured the same way: N copies of the
// memcpy probe (the memory's bandwidth) and of the write probe in each folder
// (fresh pages: the page cache, the file system's locks) run at once
// (qrv_bench_rates --only, by wall time and by processor time), the processor
// time each export took against one export's alone, and the share of it
// spent in the kernel. On a machine that runs other work too the wall
// times count that work's share of the processors; the processor times do
// not, and still count what N exports at once cost each other (memory
// stalls, spinning on the kernel's locks).
#include <sys/statfs.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <fstream>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "modes.h"
#include "runs.h"
#include "stats.h"

namespace qrv::bench {

namespace {

using launch::RunResult;

struct Folder {
    std::string path;
    std::string fileSystem;
};

std::string fileSystemOf(const std::string& path) {
    struct statfs about {};
    if (statfs(path.c_str(), &about) != 0) {
        throw std::runtime_error("cannot read the file system of " + path);
    }
    switch (static_cast<unsigned long>(about.f_type)) {
        case 0x01021994UL: return "tmpfs";
        case 0xEF53UL: return "ext4";
        case 0x58465342UL: return "xfs";
        case 0x9123683EUL: return "btrfs";
        default: {
            char text[32];
            std::snprintf(text, sizeof text, "file system 0x%lx",
                          static_cast<unsigned long>(about.f_type));
            return text;
        }
    }
}

// Bytes that may still be written to `folder`: four fifths of its free space
// and, on tmpfs, which holds its files in memory, at most half the memory
// the system has available.
double roomIn(const Folder& folder) {
    struct statvfs about {};
    if (statvfs(folder.path.c_str(), &about) != 0) {
        throw std::runtime_error("cannot read the free space of " + folder.path);
    }
    double room = 0.8 * static_cast<double>(about.f_bavail) * static_cast<double>(about.f_frsize);
    if (folder.fileSystem == "tmpfs") {
        std::ifstream meminfo("/proc/meminfo");
        std::string key;
        double kb = 0;
        while (meminfo >> key >> kb) {
            if (key == "MemAvailable:") {
                room = std::min(room, 0.5 * kb * 1024);
            }
            meminfo.ignore(64, '\n');
        }
    }
    return room;
}

std::string loadAverage() {
    std::ifstream file("/proc/loadavg");
    double one = 0;
    double five = 0;
    file >> one >> five;
    char text[64];
    std::snprintf(text, sizeof text, "load average %.1f, %.1f", one, five);
    return text;
}

// N = 1, 2, 4 and the set's size, as far as the set goes.
std::vector<std::size_t> farmSizes(const Options& options) {
    const std::size_t count = options.processors.size();
    std::vector<std::size_t> sizes;
    for (const std::size_t n : {std::size_t{1}, std::size_t{2}, std::size_t{4}, count}) {
        if (n <= count && (options.quick ? n <= 2 : true) &&
            std::find(sizes.begin(), sizes.end(), n) == sizes.end()) {
            sizes.push_back(n);
        }
    }
    return sizes;
}

// The last n processors of the set, the one-processor passes' first.
std::vector<int> farmProcessors(const Options& options, std::size_t n) {
    const std::vector<int>& set = options.processors;
    std::vector<int> chosen(set.end() - static_cast<std::ptrdiff_t>(n), set.end());
    std::reverse(chosen.begin(), chosen.end());
    return chosen;
}

// What the runs at each N measured, run by run.
struct Series {
    std::vector<std::size_t> sizes;
    std::vector<std::vector<double>> values;  // [size][run]
};

// How a figure at N compares with the figure at N = 1, in a run: time at 1
// over time at N (for wall times: aggregate / (N x one)), aggregate rate at
// N over N times the rate at 1, or a figure per export at N over the same
// at 1.
enum class Against { kTime, kRate, kPerExport };

// "; N=2 0.98 [0.97-0.99]" for every N after the first, paired run by run.
std::string scaling(const Series& series, Against against) {
    std::string text;
    const std::vector<double>& one = series.values[0];
    for (std::size_t k = 1; k < series.sizes.size(); ++k) {
        const auto n = static_cast<double>(series.sizes[k]);
        std::vector<double> over(one.size());
        std::vector<double> under(one.size());
        for (std::size_t r = 0; r < one.size(); ++r) {
            const double atN = series.values[k][r];
            over[r] = against == Against::kTime ? one[r] : atN;
            under[r] = against == Against::kTime   ? atN
                       : against == Against::kRate ? n * one[r]
                                                   : one[r];
        }
        text += "; N=" + std::to_string(series.sizes[k]) + " " + pairedRatio(over, under);
    }
    return text;
}

// The exports of `s` at every N that fits, their archives in `folder`.
void farmShape(const Shape& s, const std::string& cachePath, const Folder& folder,
               const Options& options) {
    const std::vector<std::size_t> sizes = farmSizes(options);
    const auto archivePath = [&](std::size_t k) {
        return folder.path + "/qrv_farm_" + s.name + "_" + std::to_string(k) + ".abc";
    };
    const auto commands = [&](std::size_t n) {
        std::vector<std::vector<std::string>> all;
        for (std::size_t k = 0; k < n; ++k) {
            unlink(archivePath(k).c_str());
            all.push_back({options.exporter, cachePath, archivePath(k)});
        }
        return all;
    };
    // one run off the record gives the archive's size
    runTimed(commands(1).front(), options.oneProcessor);
    std::ifstream archive(archivePath(0), std::ios::binary | std::ios::ate);
    const auto archiveBytes = static_cast<double>(archive.tellg());
    unlink(archivePath(0).c_str());

    Series series;
    Series cpuPerExport;
    std::vector<std::vector<double>> systemShare;
    std::string skipped;
    for (const std::size_t n : sizes) {
        if (static_cast<double>(n) * archiveBytes > roomIn(folder)) {
            skipped += " N=" + std::to_string(n);
            continue;
        }
        series.sizes.push_back(n);
    }
    series.values.resize(series.sizes.size());
    cpuPerExport = Series{series.sizes, series.values};
    systemShare.resize(series.sizes.size());
    for (int r = 0; r < options.runs; ++r) {
        for (std::size_t k = 0; k < series.sizes.size(); ++k) {
            const std::size_t n = series.sizes[k];
            double seconds = 0;
            const std::vector<RunResult> runs =
                runTogether(commands(n), farmProcessors(options, n), seconds);
            double system = 0;
            double cpu = 0;
            for (const RunResult& run : runs) {
                system += run.systemSeconds;
                cpu += run.cpuSeconds;
            }
            series.values[k].push_back(seconds);
            cpuPerExport.values[k].push_back(cpu / static_cast<double>(n));
            systemShare[k].push_back(cpu > 0 ? system / cpu : 0);
            for (std::size_t e = 0; e < n; ++e) {
                unlink(archivePath(e).c_str());
            }
        }
    }
    std::printf("%-3s %s, archives of %.1f MB in %s (%s):\n", s.name.c_str(), s.description.c_str(),
                archiveBytes / 1e6, folder.path.c_str(), folder.fileSystem.c_str());
    for (std::size_t k = 0; k < series.sizes.size(); ++k) {
        std::printf("    N=%zu (CPU %s): median %.3f s, system time %.0f%% of the processor time\n",
                    series.sizes[k],
                    processorList(farmProcessors(options, series.sizes[k])).c_str(),
                    median(series.values[k]), 100 * median(systemShare[k]));
    }
    if (!series.sizes.empty()) {
        std::printf("    aggregate/(N x one)%s\n", scaling(series, Against::kTime).c_str());
        std::printf("    processor time per export / one's%s\n",
                    scaling(cpuPerExport, Against::kPerExport).c_str());
    }
    if (!skipped.empty()) {
        std::printf("    not run:%s (their archives would not fit in %s)\n", skipped.c_str(),
                    folder.path.c_str());
    }
    std::fflush(stdout);
}

// N copies of the rate probe `what` at once, at every N, run by run: the
// aggregate rate (the sum of the copies' rates) by wall time, and by
// processor time.
std::pair<Series, Series> probe(const std::string& what, const std::string& dir,
                                const Options& options) {
    Series wall{farmSizes(options), {}};
    wall.values.resize(wall.sizes.size());
    Series processor = wall;
    for (int r = 0; r < options.runs; ++r) {
        for (std::size_t k = 0; k < wall.sizes.size(); ++k) {
            const std::size_t n = wall.sizes[k];
            std::vector<std::string> command{QRV_RATES, "--only", what, dir};
            if (options.quick) {
                command.insert(command.begin() + 1, "--quick");
            }
            double seconds = 0;
            double wallRate = 0;
            double processorRate = 0;
            for (const RunResult& run :
                 runTogether(std::vector<std::vector<std::string>>(n, command),
                             farmProcessors(options, n), seconds)) {
                const Figures figures = readFigures(run.out);
                wallRate += figure(figures, what);
                processorRate += figure(figures, what + "_processor");
            }
            wall.values[k].push_back(wallRate);
            processor.values[k].push_back(processorRate);
        }
    }
    return {wall, processor};
}

void printProbe(const std::string& what, const std::pair<Series, Series>& series) {
    std::printf("    %s: one %.2f GB/s%s; by processor time: one %.2f GB/s%s\n", what.c_str(),
                median(series.first.values[0]) / 1e9, scaling(series.first, Against::kRate).c_str(),
                median(series.second.values[0]) / 1e9,
                scaling(series.second, Against::kRate).c_str());
}

}  // namespace

void benchFarm(const Options& options) {
    const std::vector<Folder> folders{{options.dir, fileSystemOf(options.dir)},
                                      {options.diskDir, fileSystemOf(options.diskDir)}};
    std::printf(
        "farm: N exports at once, each alone on a processor of its own, against N times one "
        "export; medians of %d runs [smallest-largest ratio]; %s\n",
        options.runs, loadAverage().c_str());
    for (const Shape& s : farmShapes(options.quick)) {
        if (!options.chosen(s.name)) {
            continue;
        }
        const std::string cachePath = options.dir + "/qrv_farm_" + s.name + ".bin";
        writeCache(cachePath, s.scene);
        for (const Folder& folder : folders) {
            farmShape(s, cachePath, folder, options);
        }
        unlink(cachePath.c_str());
    }
    std::printf("probes, N copies at once, aggregate/(N x one):\n");
    printProbe("memcpy", probe("memcpy", options.dir, options));
    for (const Folder& folder : folders) {
        printProbe("fresh pages in " + folder.path + " (" + folder.fileSystem + ")",
                   probe("write", folder.path, options));
    }
    std::printf("farm done; %s\n", loadAverage().c_str());
    std::fflush(stdout);
}

}  // namespace qrv::bench
