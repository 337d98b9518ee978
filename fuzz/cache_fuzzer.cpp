// libFuzzer target: arbitrary bytes through the whole export, as the program
// meets a cache: once as a regular file, whose size is known, so that every
// count is also tested against the bytes the file has left, and once through a
// pipe, of unknown length, read as the bytes come. Every input must either
// export or fail with one of the exporter's own messages about a cache, or an
// error of the archive library on one line; anything else, and every crash,
// leak or sanitizer report, is a finding.
#include <fcntl.h>
#include <unistd.h>

#include <csignal>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>

#include <Alembic/Util/Exception.h>

#include "app/export_cache.h"
#include "app/failure_report.h"
#include "messages/messages.h"

namespace {

std::string scratch(const char* what) {
    const char* dir = access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
    return std::string(dir) + "/qrv_cache_fuzzer_" + std::to_string(getpid()) + what;
}

[[noreturn]] void finding(const char* kind, const std::string& text) {
    std::fprintf(stderr, "%s: [%s]\n", kind, text.c_str());
    std::abort();
}

void writeAll(int fd, const std::uint8_t* data, std::size_t size) {
    while (size > 0) {
        const ssize_t written = ::write(fd, data, size);
        if (written <= 0) {
            return;  // the export stopped reading
        }
        data += written;
        size -= static_cast<std::size_t>(written);
    }
}

// One export of the cache at `cachePath`, judged.
void exportOnce(const std::string& cachePath) {
    static const std::string archivePath = scratch(".abc");
    try {
        qrv::exportCache(cachePath, archivePath);
    } catch (const Alembic::Util::Exception& failure) {
        std::ostringstream line;
        qrv::writeOneLine(line, failure.what());
        if (line.str().size() < 2) {
            finding("archive library error without a text", failure.what());
        }
    } catch (const std::exception& failure) {
        if (!qrv::message::isCacheMessage(failure.what())) {
            finding("failure that is none of the exporter's messages about a cache",
                    failure.what());
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* /*argc*/, char*** /*argv*/) {
    // the completion lines go nowhere, and a pipe that the export stopped
    // reading fails the writer's writes instead of ending the fuzzer
    const int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (null < 0 || ::dup2(null, STDOUT_FILENO) < 0) {
        finding("cannot send standard output to /dev/null", "");
    }
    ::close(null);
    std::signal(SIGPIPE, SIG_IGN);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const std::string filePath = scratch(".bin");
    {
        const int file = ::open(filePath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        if (file < 0) {
            finding("cannot write the scratch cache", filePath);
        }
        writeAll(file, data, size);
        ::close(file);
    }
    exportOnce(filePath);

    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0) {
        finding("cannot make a pipe", "");
    }
    // a writer of its own, so that a cache larger than the pipe's buffer
    // flows while the export reads it
    std::thread writer([&] {
        writeAll(ends[1], data, size);
        ::close(ends[1]);
    });
    exportOnce("/dev/fd/" + std::to_string(ends[0]));
    ::close(ends[0]);
    writer.join();
    return 0;
}
