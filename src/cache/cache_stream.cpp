#include "cache/detail/cache_stream.h"

#include <algorithm>
#include <istream>
#include <stdexcept>

#include "messages/messages.h"

namespace qrv {

namespace {

// The bytes from the read position of `in` to its end, where `in` can seek
// there and back: a file stream on a regular file, an in-memory stream. None
// for a pipe, whose end is known only once it is reached.
std::optional<std::uint64_t> bytesToEnd(std::istream& in) {
    const std::istream::pos_type position = in.tellg();
    if (position == std::istream::pos_type(-1)) {
        return std::nullopt;
    }
    in.seekg(0, std::ios::end);
    const std::istream::pos_type end = in.tellg();
    in.clear();
    in.seekg(position);
    if (in.fail() || end == std::istream::pos_type(-1) || end < position) {
        in.clear();
        return std::nullopt;
    }
    return static_cast<std::uint64_t>(static_cast<std::streamoff>(end - position));
}

}  // namespace

CacheStream::CacheStream(std::istream& in) : in_(in), size_(bytesToEnd(in)) {}

bool CacheStream::readExactly(void* data, std::uint64_t byteCount) {
    // a read counts as failed when it left the fail or the bad flag set;
    // reaching the end of the file exactly with the last byte is a success
    in_.read(static_cast<char*>(data), static_cast<std::streamsize>(byteCount));
    bytesRead_ += static_cast<std::uint64_t>(in_.gcount());
    return !in_.fail();
}

std::uint32_t CacheStream::readU32() {
    unsigned char bytes[4];
    if (!readExactly(bytes, sizeof bytes)) {
        throw std::runtime_error(message::kTruncatedCache);
    }
    return static_cast<std::uint32_t>(bytes[0]) | static_cast<std::uint32_t>(bytes[1]) << 8 |
           static_cast<std::uint32_t>(bytes[2]) << 16 | static_cast<std::uint32_t>(bytes[3]) << 24;
}

std::string CacheStream::readString() {
    const std::uint32_t length = readU32();
    if (length > kMaxStringBytes) {
        throw std::runtime_error(message::kStringTooLong);
    }
    const std::optional<std::uint64_t> left = bytesLeft();
    if (left && length > *left) {
        throw std::runtime_error(message::kTruncatedString);
    }
    std::string text(length, '\0');
    if (length > 0 && !readExactly(text.data(), length)) {
        throw std::runtime_error(message::kTruncatedString);
    }
    return text;
}

void CacheStream::readBlock(void* data, std::uint64_t byteCount) {
    if (byteCount > 0 && !readExactly(data, byteCount)) {
        throw std::runtime_error(message::kTruncatedArray);
    }
}

void CacheStream::requireBytes(std::uint64_t byteCount) const {
    const std::optional<std::uint64_t> left = bytesLeft();
    if (left && byteCount > *left) {
        throw std::runtime_error(message::kTruncatedArray);
    }
}

void CacheStream::skip(std::uint64_t byteCount, const char* shortMessage) {
    const std::optional<std::uint64_t> left = bytesLeft();
    if (left) {
        if (byteCount > *left) {
            throw std::runtime_error(shortMessage);
        }
        // a few kilobytes are read through, mostly from what the stream holds
        // in its buffer already: a seek would drop the buffer, and small
        // records would be read again and again
        constexpr std::uint64_t kReadThrough = 4096;
        if (byteCount <= kReadThrough) {
            in_.ignore(static_cast<std::streamsize>(byteCount));
        } else {
            in_.seekg(static_cast<std::streamoff>(byteCount), std::ios::cur);
        }
        if (in_.fail()) {
            throw std::runtime_error(shortMessage);
        }
        bytesRead_ += byteCount;
        return;
    }
    // a pipe: its bytes are read and dropped, as far as they come
    constexpr std::uint64_t kMostAtOnce = std::uint64_t{1} << 30;
    for (std::uint64_t toGo = byteCount; toGo > 0;) {
        const std::uint64_t step = std::min(toGo, kMostAtOnce);
        in_.ignore(static_cast<std::streamsize>(step));
        const auto got = static_cast<std::uint64_t>(in_.gcount());
        bytesRead_ += got;
        if (got != step) {
            throw std::runtime_error(shortMessage);
        }
        toGo -= got;
    }
}

std::uint32_t CacheStream::skipString() {
    const std::uint32_t length = readU32();
    if (length > kMaxStringBytes) {
        throw std::runtime_error(message::kStringTooLong);
    }
    skip(length, message::kTruncatedString);
    return length;
}

void CacheStream::skipArray(std::uint64_t count) {
    if (count > kMaxArrayElements) {
        throw std::runtime_error(message::kArrayTooLong);
    }
    skip(count * 4, message::kTruncatedArray);
}

std::optional<std::uint64_t> CacheStream::bytesLeft() const {
    if (!size_) {
        return std::nullopt;
    }
    // more read than the size known at the start (a file that grew
    // meanwhile): nothing left
    return *size_ - std::min(*size_, bytesRead_);
}

}  // namespace qrv
