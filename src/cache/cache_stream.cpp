#include "cache/detail/cache_stream.h"

#include <algorithm>
#include <stdexcept>

#include "messages/messages.h"

namespace qrv {

namespace {

// A read counts as failed when it left the fail or the bad flag set; reaching
// the end of the file exactly with the last requested byte is a success.
bool readFully(std::istream& in, void* data, std::uint64_t byteCount) {
    in.read(static_cast<char*>(data), static_cast<std::streamsize>(byteCount));
    return !in.fail();
}

}  // namespace

std::uint32_t readU32(std::istream& in) {
    unsigned char bytes[4];
    if (!readFully(in, bytes, sizeof bytes)) {
        throw std::runtime_error(message::kTruncatedCache);
    }
    return static_cast<std::uint32_t>(bytes[0]) | static_cast<std::uint32_t>(bytes[1]) << 8 |
           static_cast<std::uint32_t>(bytes[2]) << 16 | static_cast<std::uint32_t>(bytes[3]) << 24;
}

std::string readString(std::istream& in, std::optional<std::uint64_t> bytesLeft) {
    const std::uint32_t length = readU32(in);
    if (length > kMaxStringBytes) {
        throw std::runtime_error(message::kStringTooLong);
    }
    // the length field itself was read from what was left
    if (bytesLeft && length > *bytesLeft - std::min<std::uint64_t>(*bytesLeft, 4)) {
        throw std::runtime_error(message::kTruncatedString);
    }
    std::string text(length, '\0');
    if (length > 0 && !readFully(in, text.data(), length)) {
        throw std::runtime_error(message::kTruncatedString);
    }
    return text;
}

void requireArrayBytes(std::optional<std::uint64_t> bytesLeft, std::uint64_t byteCount) {
    if (bytesLeft && byteCount > *bytesLeft) {
        throw std::runtime_error(message::kTruncatedArray);
    }
}

void readBlock(std::istream& in, void* data, std::uint64_t byteCount) {
    if (byteCount > 0 && !readFully(in, data, byteCount)) {
        throw std::runtime_error(message::kTruncatedArray);
    }
}

}  // namespace qrv
