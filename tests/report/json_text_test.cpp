// The summary's JSON strings must be UTF-8 whatever bytes a name holds: each
// maximal subpart of an ill-formed sequence becomes one U+FFFD, the practice
// of the Unicode standard that WHATWG's and Python's decoders follow.
#include "report/json_text.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>

namespace {

// The expected values hold no enclosing quotes, so the function called here must write the content
// alone.
std::string jsonContent(const std::string& text) {
    std::ostringstream out;
    qrv::writeJsonStringContent(out, text);
    return out.str();
}

// A macro and not a constant, so that it joins the literals beside it: "a" R R "b" compiles to one
// string. Some cases split a literal after an escape because a hex digit such as b would otherwise
// be read as part of it.
#define R "\xEF\xBF\xBD"  // U+FFFD

// The count depends on how far the bytes could still begin a valid character. E2 82 could, so the
// pair gives one replacement; after E0 only A0 to BF may follow, so in E0 80 80 the lead stands
// alone and each 80 is stray, three in all.
TEST(JsonText, IllFormedUtf8BecomesOneReplacementPerMaximalSubpart) {
    const struct {
        const char* what;
        std::string name;
        std::string json;
    } cases[] = {
        {"ASCII", "plain_name", "plain_name"},
        {"two-byte", "W\xC3\xBCrfel", "W\xC3\xBCrfel"},
        {"three-byte", "\xE7\xAB\x8B\xE6\x96\xB9", "\xE7\xAB\x8B\xE6\x96\xB9"},
        {"four-byte", "\xF0\x9F\x98\x80 \xF4\x8F\xBF\xBF", "\xF0\x9F\x98\x80 \xF4\x8F\xBF\xBF"},
        {"the edges of every range", "\xC2\x80\xDF\xBF\xE0\xA0\x80\xED\x9F\xBF\xEE\x80\x80",
         "\xC2\x80\xDF\xBF\xE0\xA0\x80\xED\x9F\xBF\xEE\x80\x80"},
        {"FF FE", "\xFF\xFE", R R},
        {"stray continuation bytes",
         "a\x80\xBF"
         "b",
         "a" R R "b"},
        {"C0 and C1 never lead", "\xC0\xAF\xC1\xBF", R R R R},
        {"overlong three-byte", "\xE0\x80\x80", R R R},
        {"overlong four-byte", "\xF0\x80\x80\x80", R R R R},
        {"surrogate", "\xED\xA0\x80", R R R},
        {"above U+10FFFF", "\xF4\x90\x80\x80", R R R R},
        {"F5 and above", "\xF5\x80\xFF", R R R},
        {"truncated at the end", "ab\xE2\x82", "ab" R},
        {"truncated four-byte at the end", "\xF0\x9F\x98", R},
        {"truncated before ASCII",
         "\xE2\x82"
         "A\xF0\x9F"
         "B",
         R "A" R "B"},
        {"truncated before a new lead", "\xE2\xC3\xBC", R "\xC3\xBC"},
        {"escapes stay as they are", "\"\\\n\x01\xFF", "\\\"\\\\\\n\\u0001" R},
        {"DEL passes", "del\x7F", "del\x7F"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(jsonContent(c.name), c.json) << c.what;
    }
}

}  // namespace
