#pragma once

#include <string>
#include <string_view>

namespace qrv {

// The failure line's text: the library joins its error context and message
// with line breaks, and callers parse one line, so each break (LF, CR or CRLF)
// becomes one space and breaks at the end are dropped.
std::string oneLine(std::string_view text);

}  // namespace qrv
