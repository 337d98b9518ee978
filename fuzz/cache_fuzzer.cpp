// libFuzzer target: arbitrary bytes through the whole export, as the program
// meets a cache: once as a regular file, whose size is known, so that every
// count is also tested against the bytes the file has left, and once through a
// pipe, of unknown length, read as the bytes come. Every input must either
// export or fail with one of the exporter's own messages about a cache, or an
// error of the archive library on one line; anything else, and every crash,
// leak or sanitizer report, is a finding. qrv_cache_info's survey of the cache
// meets it the same two ways, skipping over its arrays: it must fail exactly
// as reading the whole cache does, or read, but for the tests of the
// polygons' values, which it does not make.
#include <fcntl.h>
#include <unistd.h>

#include <csignal>
#include <cstddef>
#include <cstdint>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>

#include <Alembic/Util/Exception.h>

#include "app/export_cache.h"
#include "cache/cache_reader.h"
#include "file_descriptor/write_all.h"
#include "fuzz_support.h"
#include "messages/messages.h"
#include "sizing/cache_survey.h"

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

// The message of reading the whole cache in memory, records and poses, as the
// export reads it; "" when it reads.
std::string readingFailure(const std::uint8_t* data, std::size_t size) {
    std::istringstream in(std::string(reinterpret_cast<const char*>(data), size));
    try {
        qrv::CacheReader reader(in);
        for (std::uint32_t m = 0; m < reader.header().meshCount; ++m) {
            const qrv::MeshRecord record = reader.readMeshRecord();
            for (std::uint32_t s = 0; s < record.sampleCount; ++s) {
                reader.readPoseMatrix();
            }
        }
    } catch (const std::runtime_error& failure) {
        return failure.what();
    }
    return "";
}

// The survey of the cache at `cachePath`, judged against `expected`.
void surveyOnce(const std::string& cachePath, const std::string& expected) {
    std::string failure;
    try {
        std::ifstream file(cachePath, std::ios::binary);
        qrv::surveyCache(file);
    } catch (const std::runtime_error& e) {
        failure = e.what();
    }
    // the survey does not test the polygons' values: where reading the whole
    // cache fails there, the survey reads on, and may fail later
    const bool polygons = expected == qrv::message::kPolygonCountMismatch ||
                          expected == qrv::message::kPolygonIndexOutOfBounds;
    if (polygons
            ? failure == expected || !(failure.empty() || qrv::message::isCacheMessage(failure))
            : failure != expected) {
        finding("survey that fails otherwise than reading the whole cache",
                "survey: \"" + failure + "\", reading: \"" + expected + "\"");
    }
}

// Runs `meet` on a pipe that gives the input's bytes, from a writer of its
// own, so that a cache larger than the pipe's buffer flows while it is read.
template <class Meet>
void throughPipe(const std::uint8_t* data, std::size_t size, Meet meet) {
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0) {
        finding("cannot make a pipe", "");
    }
    std::thread writer([&] {
        // fails where the reading stopped
        static_cast<void>(qrv::writeAll(ends[1], reinterpret_cast<const char*>(data), size));
        ::close(ends[1]);
    });
    meet("/dev/fd/" + std::to_string(ends[0]));
    ::close(ends[0]);
    writer.join();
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
    throughPipe(data, size, exportOnce);

    const std::string expected = readingFailure(data, size);
    surveyOnce(filePath, expected);
    throughPipe(data, size, [&](const std::string& path) { surveyOnce(path, expected); });
    return 0;
}
