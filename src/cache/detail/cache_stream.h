// The animation cache as its reading primitives see it: a stream of raw bytes
// read strictly forward, the bytes read so far and, where the cache's end is
// known (a regular file, an in-memory stream), the bytes left. Each primitive
// tests the stream after its read and turns a short read into a runtime_error
// with a fixed message; strings and arrays are refused above their limits,
// and where the end is known also when the bytes left cannot hold them,
// before anything is sized from their counts.
#pragma once

#include <cassert>
#include <cstddef>
#include <cstdint>
#include <iosfwd>
#include <optional>
#include <stdexcept>
#include <string>
#include <type_traits>

#include "memory/array.h"
#include "messages/messages.h"

#if !defined(__BYTE_ORDER__) || __BYTE_ORDER__ != __ORDER_LITTLE_ENDIAN__
// the animation cache is little-endian and is read by copying bytes
#error "build on a little-endian host"
#endif

namespace qrv {

inline constexpr std::uint32_t kMaxStringBytes = 1048576;
inline constexpr std::uint64_t kMaxArrayElements = 100000000;

class CacheStream {
public:
    // `in` is positioned at the cache's first byte; its end is known when it
    // can seek there (and back), not for a pipe.
    explicit CacheStream(std::istream& in);

    // Reads `byteCount` bytes into `data`; false when fewer arrived.
    bool readExactly(void* data, std::uint64_t byteCount);

    // A little-endian u32: "Truncated animation cache".
    std::uint32_t readU32();

    // A u32 length, then that many bytes: "Cache string exceeds export
    // limit", "Truncated cache string".
    std::string readString();

    // `byteCount` bytes into `data` with one read: "Truncated cache array".
    // For the fixed-layout blocks (points, material ids, pose matrices), whose
    // sizes were bounded by earlier tests.
    void readBlock(void* data, std::uint64_t byteCount);

    // Throws "Truncated cache array" when the bytes left are known and cannot
    // hold `byteCount`: tested before storage is sized from a count.
    void requireBytes(std::uint64_t byteCount) const;

    // Moves past `byteCount` bytes without keeping them, throwing
    // `shortMessage` where fewer are left: where the cache's end is known, a
    // seek once the bytes left were found to hold them; otherwise (a pipe) a
    // read into nothing.
    void skip(std::uint64_t byteCount, const char* shortMessage);

    // A string as readString reads it, with the same tests and messages,
    // skipped over: returns its length.
    std::uint32_t skipString();

    // An array of `count` 4-byte elements as readArray reads it, with the same
    // tests and messages, skipped over.
    void skipArray(std::uint64_t count);

    // `count` 4-byte elements (int32 or float32) into items of T, each item
    // packing sizeof(T) / 4 of them: a float or an int32 holds one, a V2f
    // two, a V3f three. `count` is tested against kMaxArrayElements, then
    // against the bytes left, before anything is allocated; it must be a
    // whole number of items.
    template <class T>
    Array<T> readArray(std::uint64_t count) {
        static_assert(sizeof(T) % 4 == 0 && std::is_standard_layout_v<T>);
        constexpr std::uint64_t kPerItem = sizeof(T) / 4;
        if (count > kMaxArrayElements) {
            throw std::runtime_error(message::kArrayTooLong);
        }
        assert(count % kPerItem == 0);
        requireBytes(count * 4);
        Array<T> items(static_cast<std::size_t>(count / kPerItem));
        readBlock(items.data(), count * 4);
        return items;
    }

    std::uint64_t bytesRead() const { return bytesRead_; }
    // The cache's whole size, where it is known.
    std::optional<std::uint64_t> size() const { return size_; }
    // What the cache holds after what has been read, where its end is known.
    std::optional<std::uint64_t> bytesLeft() const;

private:
    std::istream& in_;
    std::uint64_t bytesRead_ = 0;
    std::optional<std::uint64_t> size_;
};

}  // namespace qrv
