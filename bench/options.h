// What the benchmark's command line chose; every mode reads it.
#pragma once

#include <string>
#include <vector>

namespace qrv::bench {

struct Options {
    bool quick = false;
    bool scale = false;
    int runs = 7;
    std::string dir;
    bool memory = false;
    bool sizing = false;
    bool cachesOnly = false;              // write the shapes' caches for profiling, run nothing
    std::vector<std::string> only;        // shapes to run; all when empty
    std::string exporter = QRV_EXPORTER;  // the exporter measured: the build's, or another
    std::string against;                  // another exporter to pair with it
};

}  // namespace qrv::bench
