// What the benchmark's command line chose; every mode reads it.
#pragma once

#include <string>
#include <vector>

namespace qrv::bench {

struct Options {
    bool quick = false;
    int runs = 7;
    std::string dir;                      // the scratch folder: caches and archives
    std::string diskDir = "/var/tmp";     // --farm's folder on a disk, beside `dir`
    std::string mode;                     // a mode of its own (its option), or the shapes'
    bool cachesOnly = false;              // write the shapes' caches for profiling, run nothing
    std::vector<std::string> only;        // shapes to run; all when empty
    std::string exporter = QRV_EXPORTER;  // the exporter measured: the build's, or another
    std::string against;                  // another exporter to pair with it
    // The processors of the set the benchmark was started in, and of them
    // those of the one- and two-processor passes: --cpu, or the last of the
    // set, and the one before it.
    std::vector<int> processors;
    std::vector<int> oneProcessor;
    std::vector<int> twoProcessors;

    bool chosen(const std::string& shape) const;
};

}  // namespace qrv::bench
