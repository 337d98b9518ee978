// The animation cache: magic "QRVABC13", a 16-byte header, then meshCount mesh
// records, each followed by its pose matrices. Little-endian throughout, fields
// back to back, no offsets, no checksum. Every reader here validates each field
// as soon as it has been read, so the first fault in file order decides the
// message.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <optional>
#include <string>

#include "mesh_record/mesh_record.h"

namespace qrv {

inline constexpr char kCacheMagic[8] = {'Q', 'R', 'V', 'A', 'B', 'C', '1', '3'};

inline constexpr std::uint32_t kMaxFps = 240;
inline constexpr std::uint32_t kMaxPoseCount = 3601;
inline constexpr std::uint32_t kMaxMeshCount = 10000;
inline constexpr std::uint32_t kMaxVertexCount = 20000000;
inline constexpr std::uint32_t kMaxFaceCount = 30000000;
inline constexpr std::uint32_t kMinIndexCount = 3;
inline constexpr std::uint32_t kMaxIndexCount = 100000000;
inline constexpr std::uint32_t kMaxMaterialGroups = 100000;

// The magic and the four header fields: where the first record starts.
inline constexpr std::uint64_t kHeaderBytes = 24;
// One pose matrix: sixteen float64.
inline constexpr std::uint64_t kPoseBytes = 128;

struct CacheHeader {
    std::uint32_t fps = 0;
    std::uint32_t poseCount = 0;
    std::uint32_t meshCount = 0;
    std::uint32_t axisMode = 0;
};

CacheHeader readCacheHeader(std::istream& in);

// `bytesLeft`, where given, is what the cache holds after the read position:
// each array, and each string, is tested against what is left of it before
// anything is sized from it, so that a count that the cache cannot hold gives
// the message of the short read it would end in, whatever memory there is.
MeshRecord readMeshRecord(std::istream& in, const CacheHeader& header,
                          std::optional<std::uint64_t> bytesLeft = std::nullopt);

PoseMatrix readPoseMatrix(std::istream& in);

// The bytes after the read position of `in`, where they are known: a stream
// that can seek to its end (a file stream on a regular file, an in-memory
// stream). None for a pipe, whose end is known only once it is reached. The
// read position is kept.
std::optional<std::uint64_t> bytesToEnd(std::istream& in);

// The bytes that `record` took in the cache, up to and including its
// sampleCount: its poses follow.
std::uint64_t recordBytes(const MeshRecord& record);

}  // namespace qrv
