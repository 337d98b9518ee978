// Entry point: chooses the export or the inspection and is the one place where
// a failure becomes output: its text on one line of standard error, status 1.
#include <csignal>
#include <cstring>
#include <exception>
#include <iostream>
#include <stdexcept>

#include "app/export_cache.h"
#include "app/failure_text.h"
#include "app/standard_output.h"
#include "inspect/inspect_archive.h"

namespace {

int run(int argc, char** argv) {
    if (argc != 3) {
        throw std::runtime_error("Usage: qrv_abc_exporter cache.bin output.abc");
    }
    if (std::strcmp(argv[1], "--inspect") == 0) {
        return qrv::inspectArchive(argv[2]);
    }
    return qrv::exportCache(argv[1], argv[2]);
}

}  // namespace

int main(int argc, char** argv) {
    // a file-size limit and a closed pipe become failed writes that are
    // reported like any other failure, instead of signals that end the run
    // without a word
    std::signal(SIGXFSZ, SIG_IGN);
    std::signal(SIGPIPE, SIG_IGN);
    qrv::StandardOutput standardOutput;
    try {
        return run(argc, argv);
    } catch (const std::exception& failure) {
        std::cerr << qrv::oneLine(failure.what()) << '\n' << std::flush;
        return 1;
    }
}
