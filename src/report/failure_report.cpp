#include "report/failure_report.h"

#include <cstddef>
#include <exception>
#include <iostream>
#include <new>
#include <ostream>

#include "memory/reserve.h"

namespace qrv {

namespace {

// Hands the text to `write` in pieces: the runs between line breaks, and a
// space for each break that another run follows.
template <typename Write>
void foldLineBreaks(std::string_view text, Write write) {
    std::size_t pendingSpaces = 0;
    std::size_t runStart = 0;
    while (runStart <= text.size()) {
        const std::size_t lineBreak = text.find_first_of("\r\n", runStart);
        const std::size_t runEnd = lineBreak == std::string_view::npos ? text.size() : lineBreak;
        if (runEnd > runStart) {
            for (; pendingSpaces > 0; --pendingSpaces) {
                write(std::string_view(" "));
            }
            write(text.substr(runStart, runEnd - runStart));
        }
        if (lineBreak == std::string_view::npos) {
            break;
        }
        const bool crlf =
            text[lineBreak] == '\r' && lineBreak + 1 < text.size() && text[lineBreak + 1] == '\n';
        runStart = lineBreak + (crlf ? 2 : 1);
        ++pendingSpaces;
    }
}

// The archive library catches a failed allocation inside it and throws its
// own failure, with the allocator's text at the end of its own: once memory
// has run out, that failure is reported as what it is.
std::string_view failureText(const std::exception& failure) {
    const std::string_view text = failure.what();
    const std::string_view allocationFailure = std::bad_alloc().what();
    if (memoryRanOut() && text.size() >= allocationFailure.size() &&
        text.substr(text.size() - allocationFailure.size()) == allocationFailure) {
        return allocationFailure;
    }
    return text;
}

}  // namespace

int runReportingFailure(const std::function<int()>& operation) {
    try {
        return operation();
    } catch (const std::exception& failure) {
        writeOneLine(std::cerr, failureText(failure));
        return 1;
    }
}

void writeOneLine(std::ostream& out, std::string_view text) {
    foldLineBreaks(text, [&out](std::string_view piece) {
        out.write(piece.data(), static_cast<std::streamsize>(piece.size()));
    });
    out << '\n' << std::flush;
}

}  // namespace qrv
