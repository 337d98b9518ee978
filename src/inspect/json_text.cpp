/*
 * Writes strings and numbers as JSON text straight to the caller's stream, holding no state
 * between calls; the caller adds the quotes around string content.
 */
#include "inspect/json_text.h"

#include <cmath>

namespace qrv {

void writeJsonStringContent(std::ostream& out, std::string_view text) {
    static constexpr char kHex[] = "0123456789abcdef";
    for (const char c : text) {
        // Where char is signed, a UTF-8 byte such as 0xC3 would be negative and pass the test for
        // control bytes below.
        const auto byte = static_cast<unsigned char>(c);
        switch (c) {
            case '"': out << "\\\""; break;
            case '\\': out << "\\\\"; break;
            case '\b': out << "\\b"; break;
            case '\f': out << "\\f"; break;
            case '\n': out << "\\n"; break;
            case '\r': out << "\\r"; break;
            case '\t': out << "\\t"; break;
            default:
                if (byte < 0x20) {
                    const char escape[] = {'\\', 'u', '0', '0', kHex[byte >> 4], kHex[byte & 0xF]};
                    out.write(escape, sizeof escape);
                } else {
                    out.put(c);
                }
        }
    }
}

void writeJsonNumber(std::ostream& out, double value) {
    if (std::isfinite(value)) {
        // The stream's current precision and flags shape the digits.
        out << value;
    } else {
        out << "null";
    }
}

}  // namespace qrv
