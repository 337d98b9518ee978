#include "report/json_text.h"

#include <cmath>
#include <cstddef>

namespace qrv {

namespace {

constexpr char kReplacement[] = "\xEF\xBF\xBD";  // U+FFFD in UTF-8

// The length of the well-formed UTF-8 sequence that starts at `text[at]`, or,
// when none does, the length of its maximal subpart (at least 1): the bytes
// that begin a sequence but cannot be completed into one. The ranges are
// those of the Unicode standard's table of well-formed byte sequences: they
// exclude overlong forms, surrogates and code points above U+10FFFF.
std::size_t sequenceAt(std::string_view text, std::size_t at, bool& wellFormed) {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byte(at);
    std::size_t length = 0;
    unsigned char low = 0x80;  // range of the second byte
    unsigned char high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        low = lead == 0xE0 ? 0xA0 : 0x80;
        high = lead == 0xED ? 0x9F : 0xBF;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        low = lead == 0xF0 ? 0x90 : 0x80;
        high = lead == 0xF4 ? 0x8F : 0xBF;
    } else {
        wellFormed = false;  // a continuation byte, C0, C1 or F5 to FF
        return 1;
    }
    std::size_t taken = 1;
    while (taken < length && at + taken < text.size()) {
        const unsigned char next = byte(at + taken);
        if (next < low || next > high) {
            break;
        }
        ++taken;
        low = 0x80;
        high = 0xBF;
    }
    wellFormed = taken == length;
    return taken;
}

}  // namespace

void writeJsonStringContent(std::ostream& out, std::string_view text) {
    static constexpr char kHex[] = "0123456789abcdef";
    for (std::size_t i = 0; i < text.size();) {
        const char c = text[i];
        const auto byte = static_cast<unsigned char>(c);
        if (byte >= 0x80) {
            bool wellFormed = false;
            const std::size_t length = sequenceAt(text, i, wellFormed);
            if (wellFormed) {
                out.write(text.data() + i, static_cast<std::streamsize>(length));
            } else {
                out.write(kReplacement, sizeof kReplacement - 1);
            }
            i += length;
            continue;
        }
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
        ++i;
    }
}

void writeJsonNumber(std::ostream& out, double value) {
    if (std::isfinite(value)) {
        out << value;
    } else {
        out << "null";
    }
}

}  // namespace qrv
