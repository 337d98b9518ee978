// Reading primitives of the animation cache: a little-endian u32, a
// length-prefixed string and a counted array of 4-byte elements. Each tests
// the stream after its read and turns a short read into a runtime_error with a
// fixed message; the string and array readers refuse a count above their limit
// before anything is allocated.
#pragma once

#include <cassert>
#include <cstddef>
#include <cstdint>
#include <istream>
#include <optional>
#include <stdexcept>
#include <string>
#include <type_traits>

#include "memory/memory.h"
#include "messages/messages.h"

#if !defined(__BYTE_ORDER__) || __BYTE_ORDER__ != __ORDER_LITTLE_ENDIAN__
// the animation cache is little-endian and is read by copying bytes
#error "build on a little-endian host"
#endif

namespace qrv {

inline constexpr std::uint32_t kMaxStringBytes = 1048576;
inline constexpr std::uint64_t kMaxArrayElements = 100000000;

std::uint32_t readU32(std::istream& in);

// `bytesLeft`, where given, is what the cache holds after the read position
// (known for a regular file): a string or an array that cannot fit in it is
// truncated, and is refused before anything is sized from it, with the
// message that its read would have given, after the export limit's.
std::string readString(std::istream& in, std::optional<std::uint64_t> bytesLeft = std::nullopt);

// Throws "Truncated cache array" when `byteCount` bytes cannot fit in
// `bytesLeft`.
void requireArrayBytes(std::optional<std::uint64_t> bytesLeft, std::uint64_t byteCount);

// Reads `byteCount` bytes into `data` with one read; a short read fails with
// "Truncated cache array". Serves the arrays and the fixed-layout blocks of the
// cache (points, material ids, pose matrices), whose sizes were bounded by
// earlier tests.
void readBlock(std::istream& in, void* data, std::uint64_t byteCount);

// Reads `count` 4-byte elements (int32 or float32) into items of T, each item
// packing sizeof(T) / 4 of them: a float or an int32 holds one, a V2f two, a
// V3f three. `count` is tested against kMaxArrayElements before anything is
// allocated and must be a whole number of items, then against `bytesLeft`.
template <class T>
Array<T> readArray(std::istream& in, std::uint64_t count,
                   std::optional<std::uint64_t> bytesLeft = std::nullopt) {
    static_assert(sizeof(T) % 4 == 0 && std::is_standard_layout_v<T>);
    constexpr std::uint64_t kPerItem = sizeof(T) / 4;
    if (count > kMaxArrayElements) {
        throw std::runtime_error(message::kArrayTooLong);
    }
    assert(count % kPerItem == 0);
    requireArrayBytes(bytesLeft, count * 4);
    Array<T> items(static_cast<std::size_t>(count / kPerItem));
    readBlock(in, items.data(), count * 4);
    return items;
}

}  // namespace qrv
