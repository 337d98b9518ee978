// libFuzzer target: arbitrary bytes inspected as an archive file, in this
// process, over the archive library built with AddressSanitizer and the
// fuzzer's coverage (the fuzz preset links it): a read of the library outside
// its buffers is a finding here, not a crash that the program would report as
// a damaged archive. Every input must either give a whole summary line or fail
// with one of the inspection's own messages, or an error of the archive
// library on one line; anything else, and every crash, leak or sanitizer
// report, is a finding.
#include <fcntl.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <sstream>
#include <string>

#include <Alembic/Util/Exception.h>

#include "app/failure_report.h"
#include "inspect/inspect_archive.h"
#include "messages/messages.h"

namespace {

std::string scratch() {
    const char* dir = access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
    return std::string(dir) + "/qrv_inspect_fuzzer_" + std::to_string(getpid()) + ".abc";
}

[[noreturn]] void finding(const char* kind, const std::string& text) {
    std::fprintf(stderr, "%s: [%s]\n", kind, text.c_str());
    std::abort();
}

bool isInspectionMessage(const std::string& text) {
    for (const qrv::message::Entry& entry : qrv::message::kCatalogue) {
        if (entry.kind == qrv::message::Kind::kInspection && text == entry.text) {
            return true;
        }
    }
    return false;
}

void writeAll(int fd, const std::uint8_t* data, std::size_t size) {
    while (size > 0) {
        const ssize_t written = ::write(fd, data, size);
        if (written <= 0) {
            finding("cannot write the scratch archive", "");
        }
        data += written;
        size -= static_cast<std::size_t>(written);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const std::string path = scratch();
    const int file = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (file < 0) {
        finding("cannot write the scratch archive", path);
    }
    writeAll(file, data, size);
    ::close(file);

    std::ostringstream summary;
    try {
        qrv::inspectArchive(path, summary);
        if (summary.str().empty() || summary.str().back() != '\n') {
            finding("summary without its line feed", summary.str());
        }
    } catch (const Alembic::Util::Exception& failure) {
        std::ostringstream line;
        qrv::writeOneLine(line, failure.what());
        if (line.str().size() < 2) {
            finding("archive library error without a text", failure.what());
        }
    } catch (const std::exception& failure) {
        if (!isInspectionMessage(failure.what())) {
            finding("failure that is none of the inspection's messages", failure.what());
        }
    }
    return 0;
}
