// Entry point: chooses the export or the inspection; every failure becomes
// one line on standard error and exit status 1.
#include <csignal>
#include <cstring>
#include <iostream>
#include <new>
#include <stdexcept>

#include "app/export_cache.h"
#include "app/inspect_in_child.h"
#include "memory/reserve.h"
#include "messages/messages.h"
#include "report/failure_report.h"
#include "report/standard_output.h"

namespace {

int run(int argc, char** argv) {
    if (argc != 3) {
        throw std::runtime_error(qrv::message::kUsage);
    }
    if (std::strcmp(argv[1], "--inspect") == 0) {
        return qrv::inspectInChildProcess(argv[2]);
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
    // the inspection waits for its child process: with SIGCHLD ignored, as a
    // parent may leave it to its children, the kernel would reap the child
    // itself, and the wait would fail after the child had done its work
    std::signal(SIGCHLD, SIG_DFL);
    qrv::StandardOutput standardOutput;
    if (!qrv::installMemoryReserve()) {
        // not even a failure could be taken safely to its end
        qrv::writeOneLine(std::cerr, qrv::message::kOutOfMemory);
        return 1;
    }
    return qrv::runReportingFailure([&] { return run(argc, argv); });
}
