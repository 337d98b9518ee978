#include "app/inspect_in_child.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <iostream>
#include <stdexcept>
#include <system_error>

#include "app/failure_report.h"
#include "inspect/inspect_archive.h"

namespace qrv {

int inspectInChildProcess(const std::string& archivePath) {
    const pid_t child = ::fork();
    if (child < 0) {
        throw std::system_error(errno, std::generic_category(), "fork");
    }
    if (child == 0) {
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
        throw std::runtime_error("Alembic archive is damaged and could not be read");
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : 1;
}

}  // namespace qrv
