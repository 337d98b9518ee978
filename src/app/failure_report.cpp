/*
 * Runs an operation and turns a std::exception it throws into one flushed line on standard error
 * and status 1, with oneLine taking the line breaks out of the message.
 */
#include "app/failure_report.h"

#include <cstddef>
#include <exception>
#include <iostream>

namespace qrv {

int runReportingFailure(const std::function<int()>& operation) {
    try {
        return operation();
    } catch (const std::exception& failure) {
        std::cerr << oneLine(failure.what()) << '\n' << std::flush;
        return 1;
    }
}

std::string oneLine(std::string_view text) {
    std::string line;
    line.reserve(text.size());
    std::size_t pendingSpaces = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '\r' || c == '\n') {
            if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') {
                ++i;
            }
            // Held back until another character follows, so "a\r\n\nb\n" gives "a", two spaces and
            // "b", and the last break adds nothing.
            ++pendingSpaces;
            continue;
        }
        line.append(pendingSpaces, ' ');
        pendingSpaces = 0;
        line.push_back(c);
    }
    return line;
}

}  // namespace qrv
