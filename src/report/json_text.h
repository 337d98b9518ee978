// JSON text for the result lines: the inspection's summary and the cache's
// information.
#pragma once

#include <ostream>
#include <string_view>

namespace qrv {

// A string's bytes as JSON string content, which must be UTF-8: '"' and '\'
// escaped, bytes below 0x20 as \b \f \n \r \t or \u00XX, well-formed UTF-8
// unchanged, and each maximal subpart of an ill-formed sequence (a truncated
// sequence, an overlong form, a surrogate, a code point above U+10FFFF, a
// stray continuation byte) as one U+FFFD, as the Unicode standard recommends.
void writeJsonStringContent(std::ostream& out, std::string_view text);

// A sum as a JSON number in the stream's default formatting (%g, six
// significant digits); a non-finite value, which JSON cannot carry, as null.
void writeJsonNumber(std::ostream& out, double value);

}  // namespace qrv
