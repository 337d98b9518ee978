// The failure line: library errors arrive with line breaks and leave as one
// line.
#include <sstream>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "report/failure_report.h"

namespace {

// The text is a view with its own length, so a case can hold a NUL byte: the one for other control
// bytes passes 5 explicitly, because a length taken from the literal itself would stop after the
// a.
struct FoldCase {
    const char* label;
    std::string_view text;
    // Expected output without the line feed that ends it; the test appends that.
    std::string_view line;
};

constexpr FoldCase kFoldCases[] = {
    {"empty", "", ""},
    {"no break", "Invalid mesh size", "Invalid mesh size"},
    {"LF", "first\nsecond", "first second"},
    {"CR", "first\rsecond", "first second"},
    {"CRLF is one break", "first\r\nsecond", "first second"},
    {"LF CR is two breaks", "first\n\rsecond", "first  second"},
    {"two LFs", "first\n\nsecond", "first  second"},
    {"two CRLFs", "first\r\n\r\nsecond", "first  second"},
    {"CR then CRLF", "first\r\r\nsecond", "first  second"},
    {"three lines", "a\nb\r\nc\rd", "a b c d"},
    {"leading break kept as a space", "\nfirst", " first"},
    {"trailing LF dropped", "first\n", "first"},
    {"trailing CR dropped", "first\r", "first"},
    {"trailing CRLF dropped", "first\r\n", "first"},
    {"several trailing breaks dropped", "first\n\r\n\r", "first"},
    {"breaks only", "\r\n\n\r", ""},
    {"inner spaces and tabs kept", "a \tb\nc", "a \tb c"},
    {"other control bytes kept", std::string_view("a\0\x1b\nb", 5),
     std::string_view("a\0\x1b b", 5)},
    {"library message",
     "OArchive::OArchive( iFileName ) ERROR: EXCEPTION:\nCould not open file: /x/y.abc\n",
     "OArchive::OArchive( iFileName ) ERROR: EXCEPTION: Could not open file: /x/y.abc"},
};

TEST(FailureText, FoldsEveryLineBreakIntoOneSpace) {
    for (const FoldCase& c : kFoldCases) {
        std::ostringstream line;
        qrv::writeOneLine(line, c.text);
        // With the line feed added here, the cases "empty" and "breaks only" expect a lone line
        // feed: a text with nothing left to show still gives one complete line.
        EXPECT_EQ(line.str(), std::string(c.line) + "\n") << c.label;
    }
}

}  // namespace
