/*
 * Gives the fuzzers scratch files that live as long as the process, and one way to stop on a
 * finding. Each path handed out is recorded in a shared list, which an exit handler walks to
 * unlink the files. A finding aborts, so that handler does not run and the input stays on disk.
 */
#include "fuzz_support.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <vector>

#include "file_descriptor/write_all.h"
#include "report/failure_report.h"

namespace qrv::fuzz {

namespace {

// made before removeScratchFiles is registered, so gone only after it ran
std::vector<std::string>& scratchFiles() {
    static std::vector<std::string> files;
    return files;
}

void removeScratchFiles() {
    for (const std::string& path : scratchFiles()) {
        ::unlink(path.c_str());
    }
}

}  // namespace

std::string scratchPath(const char* fuzzer, const char* suffix) {
    const char* tmpdir = std::getenv("TMPDIR");
    std::string dir = ::access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
    // An empty TMPDIR counts as unset.
    if (tmpdir != nullptr && *tmpdir != '\0') {
        dir = tmpdir;
    }
    std::string path = dir + "/qrv_" + fuzzer + "_" + std::to_string(::getpid()) + suffix;
    // Tested before the push, so the handler is registered once, with the first path.
    if (scratchFiles().empty()) {
        std::atexit(removeScratchFiles);
    }
    scratchFiles().push_back(path);
    return path;
}

void finding(const char* kind, const std::string& text) {
    std::fprintf(stderr, "%s: [%s]\n", kind, text.c_str());
    std::abort();
}

void judgeLibraryError(const Alembic::Util::Exception& failure) {
    std::ostringstream line;
    writeOneLine(line, failure.what());
    // A lone line feed, of size 1, counts as no text.
    if (line.str().size() < 2) {
        finding("archive library error without a text", failure.what());
    }
}

void writeScratchFile(const std::string& path, const std::uint8_t* data, std::size_t size) {
    // Truncating keeps the tail of a longer earlier input out of a shorter one.
    const int file = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (file < 0 || writeAll(file, reinterpret_cast<const char*>(data), size) != 0) {
        finding("cannot write the scratch file", path);
    }
    ::close(file);
}

}  // namespace qrv::fuzz
