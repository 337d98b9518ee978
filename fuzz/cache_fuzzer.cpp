// libFuzzer target: arbitrary bytes through the whole export pass, from an
// in-memory stream into a scratch archive. Every input must either export or
// fail with one of the exporter's own messages or an error of the archive
// library; anything else, and every crash, leak or sanitizer report, is a
// finding.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <istream>
#include <stdexcept>
#include <streambuf>
#include <string>

#include <Alembic/Util/Exception.h>

#include "app/export_cache.h"
#include "app/failure_report.h"
#include "cache/cache_format.h"
#include "messages/messages.h"

namespace {

// Reads straight from the fuzzer's buffer.
class MemoryBuffer : public std::streambuf {
public:
    MemoryBuffer(const std::uint8_t* data, std::size_t size) {
        char* begin = reinterpret_cast<char*>(const_cast<std::uint8_t*>(data));
        setg(begin, begin, begin + size);
    }
};

std::string scratchArchive() {
    const char* dir = access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
    return std::string(dir) + "/qrv_cache_fuzzer_" + std::to_string(getpid()) + ".abc";
}

[[noreturn]] void finding(const char* kind, const std::string& text) {
    std::fprintf(stderr, "%s: [%s]\n", kind, text.c_str());
    std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const std::string archivePath = scratchArchive();
    MemoryBuffer buffer(data, size);
    std::istream cache(&buffer);
    try {
        const qrv::CacheHeader header = qrv::readCacheHeader(cache);
        qrv::exportMeshes(cache, header, archivePath);
    } catch (const Alembic::Util::Exception& failure) {
        const std::string line = qrv::oneLine(failure.what());
        if (line.empty() || line.find_first_of("\r\n") != std::string::npos) {
            finding("archive library error not on one line", failure.what());
        }
    } catch (const std::exception& failure) {
        if (!qrv::message::isCacheMessage(failure.what())) {
            finding("failure that is none of the exporter's messages", failure.what());
        }
    }
    return 0;
}
