// qrv_cache_info: for each cache named on the command line, one line of JSON
// on standard output with what the cache holds and what its export needs by
// the memory model. A cache that the export would refuse ends the run with
// the export's message on one line of standard error and exit status 1, after
// the lines of the caches before it.
#include <csignal>
#include <fstream>
#include <iostream>
#include <stdexcept>

#include "messages/messages.h"
#include "report/failure_report.h"
#include "report/standard_output.h"
#include "sizing/cache_info.h"
#include "sizing/cache_survey.h"

namespace {

int run(int argc, char** argv) {
    if (argc < 2) {
        throw std::runtime_error(qrv::message::kCacheInfoUsage);
    }
    for (int a = 1; a < argc; ++a) {
        std::ifstream file(argv[a], std::ios::binary);
        if (file.fail()) {
            throw std::runtime_error(qrv::message::kCouldNotOpenCache);
        }
        // one write a line: lines of several runs that share an output stay whole
        std::cout << qrv::cacheInfoLine(argv[a], qrv::surveyCache(file));
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    // a closed pipe becomes a failed write, reported like any other failure
    std::signal(SIGPIPE, SIG_IGN);
    qrv::StandardOutput standardOutput;
    return qrv::runReportingFailure([&] { return run(argc, argv); });
}
