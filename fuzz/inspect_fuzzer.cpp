// libFuzzer target: arbitrary bytes inspected as an archive file, in this
// process, over the archive library built with AddressSanitizer and the
// fuzzer's coverage (the fuzz preset links it): a read of the library outside
// its buffers is a finding here, not a crash that the program would report as
// a damaged archive. Every input must either give a whole summary line or fail
// with one of the inspection's own messages, or an error of the archive
// library on one line; anything else, and every crash, leak or sanitizer
// report, is a finding.
#include <cstddef>
#include <cstdint>
#include <exception>
#include <sstream>
#include <string>

#include <Alembic/Util/Exception.h>

#include "fuzz_support.h"
#include "inspect/inspect_archive.h"
#include "messages/messages.h"

using qrv::fuzz::finding;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const std::string path = qrv::fuzz::scratchPath("inspect_fuzzer", ".abc");
    qrv::fuzz::writeScratchFile(path, data, size);

    std::ostringstream summary;
    try {
        qrv::inspectArchive(path, summary);
        if (summary.str().empty() || summary.str().back() != '\n') {
            finding("summary without its line feed", summary.str());
        }
    } catch (const Alembic::Util::Exception& failure) {
        qrv::fuzz::judgeLibraryError(failure);
    } catch (const std::exception& failure) {
        if (!qrv::message::isMessageOf(qrv::message::Kind::kInspection, failure.what())) {
            finding("failure that is none of the inspection's messages", failure.what());
        }
    }
    return 0;
}
