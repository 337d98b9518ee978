// The one place where a failure becomes output: its text on one line of
// standard error, and exit status 1.
#pragma once

#include <functional>
#include <ostream>
#include <string_view>

namespace qrv {

// Runs `operation` and returns its exit status; a failure it throws is
// written to standard error as one line and gives 1. Every process of the
// program runs its work through this, the only catch there is. Once memory
// has run out, a library failure that wraps the allocator's text is reported
// as that text alone: "std::bad_alloc".
int runReportingFailure(const std::function<int()>& operation);

// Writes `text` and a line feed to `out` as one line: the library joins its
// error context and message with line breaks, and callers parse one line, so
// each break (LF, CR or CRLF) becomes one space and breaks at the end are
// dropped. Nothing is built in memory, so that a failure to allocate can be
// reported as well.
void writeOneLine(std::ostream& out, std::string_view text);

}  // namespace qrv
