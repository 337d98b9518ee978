// The magic and the four header fields: which files are not caches at all,
// which are cut short, and the exact range of every field.
#include <gtest/gtest.h>

#include <cstdint>
#include <sstream>
#include <stdexcept>
#include <string>

#include "cache/cache_reader.h"
#include "cache_builder.h"

namespace qrv {
namespace {

using namespace builder;

// Keeps just the bytes; FieldRanges also needs the field offsets and so calls buildCache itself.
std::string bytesOf(const CacheScene& scene) { return builder::buildCache(scene).bytes; }

// A header alone, with one mesh announced; the header reader never looks past it.
CacheScene headerScene() {
    CacheScene scene;
    // Four different values, all in range, so that two fields read in the wrong order show up in
    // the comparisons.
    scene.fps = 30;
    scene.poseCount = 90;
    scene.meshCount = 7;
    scene.axisMode = 1;
    return scene;
}

// Writes the low byte first, as the cache stores its integers: 0x00000102 becomes 02 01 00 00. The
// four bytes are overwritten in place, so offset + 4 must not exceed the size.
void patchU32(std::string& bytes, std::size_t offset, std::uint32_t value) {
    for (std::size_t i = 0; i < 4; ++i) {
        bytes[offset + i] = static_cast<char>(value >> (8 * i));
    }
}

// Constructing the reader is enough to read and check the header. Returns the message of the
// runtime_error, or a marker text when the header is accepted, so that a missing failure shows up
// as a plain string mismatch. Exceptions of other types pass through and fail the test.
std::string headerFailure(const std::string& bytes) {
    std::istringstream in(bytes, std::ios::in | std::ios::binary);
    try {
        CacheReader reader(in);
    } catch (const std::runtime_error& e) {
        return e.what();
    }
    return "<no failure>";
}

TEST(CacheHeader, ReadsTheFourFieldsAndStopsAtTheFirstRecord) {
    const std::string bytes = bytesOf(headerScene()) + "first record";
    std::istringstream in(bytes, std::ios::in | std::ios::binary);
    // The reader is a temporary, so the header is copied out before it goes away.
    const CacheHeader header = CacheReader(in).header();
    EXPECT_EQ(header.fps, 30u);
    EXPECT_EQ(header.poseCount, 90u);
    EXPECT_EQ(header.meshCount, 7u);
    EXPECT_EQ(header.axisMode, 1u);
    // 8 bytes of magic and four 4-byte fields make 24. The stream must stand exactly there, or the
    // first mesh record would be read from the wrong place.
    EXPECT_EQ(in.tellg(), 24);
}

TEST(CacheHeader, FilesWithoutTheMagicAreNotCaches) {
    const std::string valid = bytesOf(headerScene());
    CacheScene zeros = headerScene();
    zeros.fps = 0;  // a bad header behind a bad magic still reports the magic
    // substr(8) keeps what follows the magic, so these files differ from a valid one in the magic
    // alone. Files shorter than 8 bytes also count as no cache, not as truncated. The case with a
    // zero byte passes the length 8, because a plain C string would end at the zero.
    const struct {
        const char* label;
        std::string bytes;
    } cases[] = {
        {"empty file", ""},
        {"one byte", "Q"},
        {"seven bytes of the magic", "QRVABC1"},
        {"last magic byte differs", "QRVABC12" + valid.substr(8)},
        {"lower case magic", "qrvabc13" + valid.substr(8)},
        {"first magic byte differs", "XRVABC13" + valid.substr(8)},
        {"zero in place of the last byte", std::string("QRVABC1\0", 8) + valid.substr(8)},
        {"magic shifted by one byte", " QRVABC13" + valid.substr(8)},
        {"bad magic and bad header", "QRVABC14" + bytesOf(zeros).substr(8)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(headerFailure(c.bytes), "Invalid QRV animation cache");
    }
}

// All four fields are read before any is tested, so a short header is
// reported as truncated even when a field that arrived is out of range.
TEST(CacheHeader, ShortHeaderIsTruncatedWhateverItsFieldsHold) {
    // A valid header, one of zeros, one with each field just above its limit and one with the
    // largest u32 values.
    const struct {
        std::uint32_t fps, poseCount, meshCount, axisMode;
    } headers[] = {
        {30, 90, 7, 1},
        {0, 0, 0, 0},
        {241, 3602, 10001, 3},
        {0xffffffff, 0xffffffff, 0xffffffff, 0xffffffff},
    };
    for (const auto& h : headers) {
        CacheScene scene = headerScene();
        scene.fps = h.fps;
        scene.poseCount = h.poseCount;
        scene.meshCount = h.meshCount;
        scene.axisMode = h.axisMode;
        const std::string full = bytesOf(scene);
        // Length 8 is the bare magic and 23 lacks the last byte of axisMode; 24 would be complete.
        // With fps 0 and a cut at 12, the bad fps has arrived in full, yet the answer must be
        // truncation.
        for (std::size_t length = 8; length < 24; ++length) {
            SCOPED_TRACE("fps " + std::to_string(h.fps) + ", cut at " + std::to_string(length));
            EXPECT_EQ(headerFailure(full.substr(0, length)), "Truncated animation cache");
        }
    }
}

// Tests both ends of each range and the values just outside: fps 1 to 240, poseCount 1 to 3601,
// meshCount 1 to 10000, axisMode 1 to 2. 0x80000001 would be negative as int32 and slip under an
// upper limit, and 0x00000102 would pass as 2 if just its low byte were looked at.
TEST(CacheHeader, FieldRanges) {
    const struct {
        const char* field;
        std::uint32_t value;
        bool accepted;
    } cases[] = {
        {"header.fps", 1, true},
        {"header.fps", 240, true},
        {"header.fps", 0, false},
        {"header.fps", 241, false},
        {"header.fps", 0xffffffff, false},
        {"header.poseCount", 1, true},
        {"header.poseCount", 3601, true},
        {"header.poseCount", 0, false},
        {"header.poseCount", 3602, false},
        {"header.poseCount", 0x80000001, false},
        {"header.meshCount", 1, true},
        {"header.meshCount", 10000, true},
        {"header.meshCount", 0, false},
        {"header.meshCount", 10001, false},
        {"header.meshCount", 0xffffffff, false},
        {"header.axisMode", 1, true},
        {"header.axisMode", 2, true},
        {"header.axisMode", 0, false},
        {"header.axisMode", 3, false},
        {"header.axisMode", 0x00000102, false},
    };
    const BuiltCache base = builder::buildCache(headerScene());
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.field) + " = " + std::to_string(c.value));
        // A fresh copy per case, so that one field differs from the valid header and a rejection
        // can be put down to it.
        std::string bytes = base.bytes;
        patchU32(bytes, base.field(c.field).offset, c.value);
        if (!c.accepted) {
            EXPECT_EQ(headerFailure(bytes), "Invalid animation cache dimensions");
            continue;
        }
        std::istringstream in(bytes, std::ios::in | std::ios::binary);
        const CacheHeader header = CacheReader(in).header();
        // A std::string, so that == below compares the text and not two pointers.
        const std::string field = c.field;
        // The patched field must hold the new value and the other three those of headerScene,
        // which shows that the patch hit the intended offset.
        EXPECT_EQ(header.fps, field == "header.fps" ? c.value : 30u);
        EXPECT_EQ(header.poseCount, field == "header.poseCount" ? c.value : 90u);
        EXPECT_EQ(header.meshCount, field == "header.meshCount" ? c.value : 7u);
        EXPECT_EQ(header.axisMode, field == "header.axisMode" ? c.value : 1u);
    }
}

}  // namespace
}  // namespace qrv
