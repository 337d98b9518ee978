// The reading primitives against in-memory streams: short reads, the string
// and array limits at their exact boundaries, and what each read consumes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <functional>
#include <limits>
#include <sstream>
#include <stdexcept>
#include <streambuf>
#include <string>

#include <Imath/ImathVec.h>

#include "cache/detail/cache_stream.h"

namespace qrv {
namespace {

// Yields `size` bytes of a fixed pattern without storing them, so a read of
// hundreds of megabytes costs only its destination. It reports its position
// for tellg and counts what has been consumed.
class PatternStreambuf : public std::streambuf {
public:
    // No get area is ever set, so every read reaches the virtual functions below and position_ is
    // the exact number of bytes consumed.
    explicit PatternStreambuf(std::uint64_t size) : size_(size) {}

    std::uint64_t position() const { return position_; }

    // varies beyond a 256-byte period, so a block landing at the wrong offset shows
    static char byteAt(std::uint64_t offset) {
        // The cast keeps the low eight bits. Offsets 0 and 2048 have the same low byte, but 2048 ^
        // (2048 >> 11) ends in 1, so the two bytes differ.
        return static_cast<char>(offset ^ (offset >> 11) ^ (offset >> 23));
    }

    static std::int32_t wordAt(std::uint64_t offset) {
        // The value an int32 array element should have when its four bytes are copied as they
        // stand, in the host's byte order: on a little-endian machine wordAt(0) is 0x03020100.
        char bytes[4];
        for (std::uint64_t i = 0; i < 4; ++i) {
            bytes[i] = byteAt(offset + i);
        }
        std::int32_t word;
        std::memcpy(&word, bytes, sizeof word);
        return word;
    }

protected:
    int_type underflow() override {
        // Only looks at the byte and leaves the position alone. to_int_type keeps a 0xff byte
        // distinct from the end-of-file value.
        return position_ < size_ ? traits_type::to_int_type(byteAt(position_)) : traits_type::eof();
    }

    int_type uflow() override {
        // Takes one byte. The inherited version would advance a get area, which this class does
        // not have, so the position is moved here, and not at the end of the data.
        const int_type c = underflow();
        if (!traits_type::eq_int_type(c, traits_type::eof())) {
            ++position_;
        }
        return c;
    }

    std::streamsize xsgetn(char* s, std::streamsize n) override {
        // position_ never passes size_, so the subtraction cannot wrap. At the end the count is
        // cut short, and that short count is how istream::read learns of the end and sets its fail
        // state.
        const std::uint64_t count = std::min(static_cast<std::uint64_t>(n), size_ - position_);
        for (std::uint64_t i = 0; i < count; ++i) {
            s[i] = byteAt(position_ + i);
        }
        position_ += count;
        return static_cast<std::streamsize>(count);
    }

    pos_type seekoff(off_type offset, std::ios_base::seekdir dir,
                     std::ios_base::openmode) override {
        // Answers just the question tellg asks, an offset of 0 from the current position. Any real
        // seek is refused, so code that tried to rewind would fail.
        if (offset == 0 && dir == std::ios_base::cur) {
            return pos_type(static_cast<off_type>(position_));
        }
        return pos_type(off_type(-1));
    }

private:
    std::uint64_t size_;
    std::uint64_t position_ = 0;
};

// The stored form of a count or length, lowest byte first on any host: 5 becomes 05 00 00 00.
std::string u32Bytes(std::uint32_t value) {
    std::string bytes(4, '\0');
    for (int i = 0; i < 4; ++i) {
        bytes[static_cast<std::size_t>(i)] = static_cast<char>(value >> (8 * i));
    }
    return bytes;
}

// A stream on `bytes` opened as the cache is: raw bytes, read forward only.
std::istringstream streamOf(const std::string& bytes) {
    return std::istringstream(bytes, std::ios::in | std::ios::binary);
}

// A read that succeeds gives a text of its own, so it cannot match an expected message. Exceptions
// other than std::runtime_error pass through and fail the test.
std::string messageOf(const std::function<void()>& read) {
    try {
        read();
    } catch (const std::runtime_error& e) {
        return e.what();
    }
    return "<no failure>";
}

TEST(CacheStream, ReadU32IsLittleEndianAndMayEndExactlyAtTheEnd) {
    std::istringstream in =
        streamOf(std::string("\x01\x02\x03\x04\xff\xff\xff\xff\x00\x00\x00\x80", 12));
    // Each read uses a new CacheStream on the same istream, so this works only if nothing is
    // buffered in the wrapper and the position lives in the istream.
    EXPECT_EQ(CacheStream(in).readU32(), 0x04030201u);
    EXPECT_EQ(CacheStream(in).readU32(), 0xffffffffu);
    EXPECT_EQ(CacheStream(in).readU32(), 0x80000000u);
    // tellg gives -1 on a failed stream, so 12 also shows that reading up to the last byte is not
    // a failure. The next read, with nothing left, is.
    EXPECT_EQ(in.tellg(), 12);
    EXPECT_EQ(messageOf([&] { CacheStream(in).readU32(); }), "Truncated animation cache");
}

TEST(CacheStream, ReadU32WithFewerThanFourBytesLeftIsTruncated) {
    for (std::size_t available = 0; available < 4; ++available) {
        SCOPED_TRACE(available);
        std::istringstream in = streamOf(std::string("\x07\x07\x07", available));
        EXPECT_EQ(messageOf([&] { CacheStream(in).readU32(); }), "Truncated animation cache");
    }
}

TEST(CacheStream, EmptyStringConsumesOnlyItsLength) {
    // The second number directly follows the zero length; a byte too many taken for the empty
    // string would garble it.
    std::istringstream in = streamOf(u32Bytes(0) + u32Bytes(0xdeadbeef));
    EXPECT_EQ(CacheStream(in).readString(), "");
    EXPECT_EQ(in.tellg(), 4);
    EXPECT_EQ(CacheStream(in).readU32(), 0xdeadbeefu);
}

TEST(CacheStream, StringKeepsEveryByteValueIncludingZeros) {
    std::string text;
    for (int value = 0; value < 256; ++value) {
        text += static_cast<char>(value);
    }
    // Ends on zeros around more text, so neither a zero in the middle nor one at the end may cut
    // the string. The total is 256 + 7 = 263 bytes, and the "next" placed after it must stay
    // unread at offset 267.
    text += std::string("\0\0tail\0", 7);
    std::istringstream in =
        streamOf(u32Bytes(static_cast<std::uint32_t>(text.size())) + text + "next");
    const std::string read = CacheStream(in).readString();
    EXPECT_EQ(read.size(), text.size());
    EXPECT_EQ(read, text);
    EXPECT_EQ(in.tellg(), static_cast<std::streamoff>(4 + text.size()));
}

TEST(CacheStream, StringLengthLimitIsOneMebibyte) {
    const std::string atLimit(1048576, 'q');
    std::istringstream accepted = streamOf(u32Bytes(1048576) + atLimit);
    EXPECT_EQ(CacheStream(accepted).readString(), atLimit);

    // refused on the length alone, even though every byte is there
    for (const std::uint32_t length : {1048577u, 0x7fffffffu, 0xffffffffu}) {
        SCOPED_TRACE(length);
        // For 1,048,577 the data is complete, so a truncation cannot be the cause. The two larger
        // lengths run past the data and must still give the limit message, which shows the limit
        // is tested before the text is read.
        std::istringstream in = streamOf(u32Bytes(length) + std::string(1048577, 'q'));
        EXPECT_EQ(messageOf([&] { CacheStream(in).readString(); }),
                  "Cache string exceeds export limit");
        EXPECT_EQ(in.tellg(), 4) << "the string's bytes must not be consumed";
    }
}

TEST(CacheStream, StringFailures) {
    struct Case {
        const char* label;
        std::string bytes;
        const char* message;
    };
    // The message tells which part was short: the four length bytes give the general truncation
    // message, the text after them the string one.
    const Case cases[] = {
        {"no length", "", "Truncated animation cache"},
        {"three bytes of length", std::string("\x05\0\0", 3), "Truncated animation cache"},
        {"no bytes after the length", u32Bytes(5), "Truncated cache string"},
        {"one byte short", u32Bytes(5) + "abcd", "Truncated cache string"},
        {"limit-sized length, one byte short", u32Bytes(1048576) + std::string(1048575, 'x'),
         "Truncated cache string"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        std::istringstream in = streamOf(c.bytes);
        EXPECT_EQ(messageOf([&] { CacheStream(in).readString(); }), c.message);
    }
    std::istringstream exact = streamOf(u32Bytes(5) + "abcde");
    EXPECT_EQ(CacheStream(exact).readString(), "abcde");
}

TEST(CacheStream, ArrayCountZeroReadsNothing) {
    std::istringstream in = streamOf(u32Bytes(42));
    EXPECT_TRUE(CacheStream(in).readArray<std::int32_t>(0).empty());
    EXPECT_EQ(in.tellg(), 0);
    EXPECT_EQ(CacheStream(in).readU32(), 42u);

    std::istringstream empty = streamOf("");
    EXPECT_TRUE(CacheStream(empty).readArray<float>(0).empty());
    // A count of 0 must not touch the stream; even on an empty one no end of file is met and no
    // fail state is set.
    EXPECT_FALSE(empty.fail());
}

TEST(CacheStream, ArrayKeepsStoredBitsAndMayEndAtTheLastByte) {
    const std::uint32_t words[] = {0x00000001u, 0xffffffffu, 0x80000000u, 0x7fc00001u, 0x80000000u};
    std::string bytes = "pre!";
    for (const std::uint32_t w : words) {
        bytes += u32Bytes(w);
    }
    std::istringstream in = streamOf(bytes);
    // Skipping the four bytes of "pre!" makes the arrays start away from offset 0, so a read that
    // went back to the start would show.
    in.ignore(4);
    const Array<std::int32_t> ints = CacheStream(in).readArray<std::int32_t>(2);
    ASSERT_EQ(ints.size(), 2u);
    EXPECT_EQ(ints[0], 1);
    EXPECT_EQ(ints[1], -1);
    // floats are taken as stored: -0.0 and a NaN with a payload come through bit for bit
    const Array<float> floats = CacheStream(in).readArray<float>(3);
    ASSERT_EQ(floats.size(), 3u);
    for (std::size_t i = 0; i < 3; ++i) {
        // The bits are compared because a NaN is unequal even to itself and -0.0 equals 0.0. The
        // floats follow the two ints, hence words[2 + i].
        std::uint32_t bits;
        std::memcpy(&bits, &floats[i], sizeof bits);
        EXPECT_EQ(bits, words[2 + i]) << "element " << i;
    }
    EXPECT_FALSE(in.fail());
    EXPECT_EQ(in.tellg(), static_cast<std::streamoff>(bytes.size()));

    // Leaves 19 of the 20 bytes that five words need.
    std::istringstream oneShort = streamOf(bytes.substr(0, bytes.size() - 1));
    oneShort.ignore(4);
    EXPECT_EQ(messageOf([&] { CacheStream(oneShort).readArray<std::int32_t>(5); }),
              "Truncated cache array");
    std::istringstream nothing = streamOf("");
    EXPECT_EQ(messageOf([&] { CacheStream(nothing).readArray<float>(1); }),
              "Truncated cache array");
}

TEST(CacheStream, ArrayAboveTheElementLimitIsRefusedBeforeAnyRead) {
    // the data is there in full: only the count decides
    PatternStreambuf source(400000004);
    std::istream in(&source);
    // The two huge counts would wrap if turned into bytes first: 2^62 * 4 is 2^64, which is 0 in
    // 64 bits. The limit has to be tested on the count itself.
    for (const std::uint64_t count : {std::uint64_t{100000001}, std::uint64_t{1} << 62,
                                      std::numeric_limits<std::uint64_t>::max()}) {
        SCOPED_TRACE(count);
        EXPECT_EQ(messageOf([&] { CacheStream(in).readArray<std::int32_t>(count); }),
                  "Cache array exceeds export limit");
        EXPECT_EQ(source.position(), 0u);
        EXPECT_TRUE(in.good());
    }
}

// Corners are read as float32 pairs (uvs, 2 per corner) and triples (normals,
// 3 per corner): the limit counts float32 elements, not corners, so 33,333,333
// corners is the most a record can carry.
TEST(CacheStream, VectorArraysCountTheirFloatElementsAgainstTheLimit) {
    // 3 * 33,333,334 and 2 * 50,000,001 both come to 100,000,002 floats, or 400,000,008 bytes, so
    // the source could supply either and only the limit refuses them.
    PatternStreambuf source(400000008);
    std::istream in(&source);
    EXPECT_EQ(
        messageOf([&] { CacheStream(in).readArray<Imath::V3f>(3 * std::uint64_t{33333334}); }),
        "Cache array exceeds export limit");
    EXPECT_EQ(
        messageOf([&] { CacheStream(in).readArray<Imath::V2f>(2 * std::uint64_t{50000001}); }),
        "Cache array exceeds export limit");
    EXPECT_EQ(source.position(), 0u);

    // at the limit the count passes and the read itself decides: a short stream
    // reports the truncation, not the limit
    for (const std::uint64_t count : {3 * std::uint64_t{33333333}, 2 * std::uint64_t{50000000}}) {
        // The largest counts that pass: 99,999,999 floats as triples and 100,000,000 as pairs.
        // Only the first divides by 3, which is how the vector type is chosen below.
        SCOPED_TRACE(count);
        std::istringstream shortStream = streamOf(std::string(24, '\0'));
        const std::string message =
            count % 3 == 0
                ? messageOf([&] { CacheStream(shortStream).readArray<Imath::V3f>(count); })
                : messageOf([&] { CacheStream(shortStream).readArray<Imath::V2f>(count); });
        EXPECT_EQ(message, "Truncated cache array");
    }
}

TEST(CacheStream, ArrayOfExactlyTheElementLimitIsReadInFull) {
    constexpr std::uint64_t kCount = 100000000;
    // Four spare bytes follow the array, so a read that took too much would move the position past
    // kCount * 4.
    PatternStreambuf source(kCount * 4 + 4);
    std::istream in(&source);
    const Array<std::int32_t> items = CacheStream(in).readArray<std::int32_t>(kCount);
    ASSERT_EQ(items.size(), kCount);
    EXPECT_EQ(source.position(), kCount * 4);
    EXPECT_TRUE(in.good());
    // Samples the first two elements, one past the middle and the last instead of all 100 million.
    // Element i starts at byte i * 4, so a block put in the wrong place gives another pattern
    // value.
    for (const std::uint64_t index :
         {std::uint64_t{0}, std::uint64_t{1}, kCount / 2 + 3, kCount - 1}) {
        EXPECT_EQ(items[index], PatternStreambuf::wordAt(index * 4)) << "element " << index;
    }
}

}  // namespace
}  // namespace qrv
