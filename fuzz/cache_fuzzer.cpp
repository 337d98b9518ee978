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
#include <stdexcept>
#include <string>
#include <thread>

#include <Alembic/Util/Exception.h>

#include "app/export_cache.h"
#include "file_descriptor/write_all.h"
#include "fuzz_support.h"
#include "messages/messages.h"

namespace {

using qrv::fuzz::finding;

// One export of the cache at `cachePath`, judged.
void exportOnce(const std::string& cachePath) {
    static const std::string archivePath = qrv::fuzz::scratchPath("cache_fuzzer", ".abc");
    try {
        qrv::exportCache(cachePath, archivePath);
    } catch (const Alembic::Util::Exception& failure) {
        qrv::fuzz::judgeLibraryError(failure);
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
    static const std::string filePath = qrv::fuzz::scratchPath("cache_fuzzer", ".bin");
    qrv::fuzz::writeScratchFile(filePath, data, size);
    exportOnce(filePath);

    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0) {
        finding("cannot make a pipe", "");
    }
    // a writer of its own, so that a cache larger than the pipe's buffer
    // flows while the export reads it
    std::thread writer([&] {
        // fails where the export stopped reading
        static_cast<void>(qrv::writeAll(ends[1], reinterpret_cast<const char*>(data), size));
        ::close(ends[1]);
    });
    exportOnce("/dev/fd/" + std::to_string(ends[0]));
    ::close(ends[0]);
    writer.join();
    return 0;
}
