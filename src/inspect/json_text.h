// JSON text for the summary line.
#pragma once

#include <ostream>
#include <string_view>

namespace qrv {

// A string's bytes as JSON string content: '"' and '\' escaped, bytes below
// 0x20 as \b \f \n \r \t or \u00XX, every other byte unchanged.
void writeJsonStringContent(std::ostream& out, std::string_view text);

// A sum as a JSON number in the stream's default formatting (%g, six
// significant digits); a non-finite value, which JSON cannot carry, as null.
void writeJsonNumber(std::ostream& out, double value);

}  // namespace qrv
