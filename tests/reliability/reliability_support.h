// Support for runs of the built exporter under conditions that a plain run
// never meets, and for whole sweeps of damaged inputs run several at a time:
// the shape of the inspection line, for runs whose exact output cannot be
// known in advance.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "test_files.h"

// AddressSanitizer reserves terabytes of shadow address space up front: under
// an address-space limit a sanitized build cannot even start. The build
// defines QRV_ADDRESS_SANITIZER for it.

namespace qrv::testing {

// How many runs of a sweep go at once.
std::size_t parallelRuns();

// Standard error of a failed run: a single line, its line feed included.
bool isOneLine(const std::string& text);

enum class SummaryShape {
    kWholeLine,  // one complete inspection line and its line feed
    kCutOff,     // the start of one (the empty text included)
    kMalformed,  // anything else
};

// Matches text against the grammar of the inspection line, whatever names and
// values it carries.
SummaryShape summaryShape(const std::string& text);

// Reads every object and property header of the archive at `path` with the
// archive library, as a reader that lists it does; the library's error, or ""
// when it reads.
std::string readError(const std::string& path);

// A copy of the executable under test in a directory of its own that every
// user may enter and run it from, for a run as another user: the build tree
// may lie where only its owner can (a clone under /root, mode 0700).
class ReachableCopy {
public:
    ReachableCopy();

    const std::string& directory() const { return dir_.path(); }
    const std::string& path() const { return path_; }

private:
    ScratchDir dir_;
    std::string path_;
};

}  // namespace qrv::testing
