#include "app/inspect_in_child.h"

#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <iostream>
#include <stdexcept>
#include <string>
#include <system_error>

#include "inspect/inspect_archive.h"
#include "messages/messages.h"
#include "report/failure_report.h"

namespace qrv {

namespace {

// The signals by which a crash ends a process: the library met damage it
// could not handle. Any other signal came from outside (an operator, the
// kernel's out-of-memory killer) and says nothing about the archive.
bool isCrashSignal(int signal) {
    for (const int crash : {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT, SIGTRAP, SIGSYS}) {
        if (signal == crash) {
            return true;
        }
    }
    return false;
}

}  // namespace

int inspectInChildProcess(const std::string& archivePath) {
    const pid_t parent = ::getpid();
    const pid_t child = ::fork();
    if (child < 0) {
        // a limit on processes (RLIMIT_NPROC, a full process table) or on
        // memory. Reading the archive here instead would give up what the
        // child is for: a crash in the library would end the program
        // without its line.
        const int error = errno;
        throw std::runtime_error(
            message::withParts(message::kCouldNotStartInspection, {std::strerror(error)}));
    }
    if (child == 0) {
        // a child whose parent is gone has no one to report to: it must not
        // live on, writing to the terminal
        if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || ::getppid() != parent) {
            ::_exit(1);
        }
        // the child's whole life: standard output is unbuffered, so every
        // piece of the summary is out before a crash could cut it short
        ::_exit(runReportingFailure([&] { return inspectArchive(archivePath, std::cout); }));
    }
    int status = 0;
    while (::waitpid(child, &status, 0) < 0) {
        if (errno != EINTR) {
            throw std::system_error(errno, std::generic_category(), "waitpid");
        }
    }
    if (WIFSIGNALED(status)) {
        if (isCrashSignal(WTERMSIG(status))) {
            throw std::runtime_error(message::kArchiveDamaged);
        }
        throw std::runtime_error(
            message::withParts(message::kArchiveReadKilled, {::strsignal(WTERMSIG(status))}));
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : 1;
}

}  // namespace qrv
