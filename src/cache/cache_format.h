// The animation cache: magic "QRVABC13", a 16-byte header, then meshCount mesh
// records, each followed by its pose matrices. Little-endian throughout, fields
// back to back, no offsets, no checksum. Every reader here validates each field
// as soon as it has been read, so the first fault in file order decides the
// message.
#pragma once

#include <array>
#include <cstdint>
#include <istream>
#include <string>
#include <vector>

#include <Imath/ImathVec.h>

#include "cache/cache_stream.h"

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

// axisMode 2 keeps the cache's axes; 1 turns its z-up axes into y-up ones,
// mapping (x, y, z) to (x, z, -y).
inline constexpr std::uint32_t kAxisModeYUp = 1;
inline constexpr std::uint32_t kAxisModeKeep = 2;

struct CacheHeader {
    std::uint32_t fps = 0;
    std::uint32_t poseCount = 0;
    std::uint32_t meshCount = 0;
    std::uint32_t axisMode = 0;
};

// One mesh of the cache, read up to and including its sampleCount; the poses
// that follow are read one at a time with readPoseMatrix.
struct MeshRecord {
    std::string name;
    std::uint32_t vertexCount = 0;
    std::uint32_t faceCount = 0;
    std::uint32_t indexCount = 0;
    Array<Imath::V3d> restPositions;        // vertexCount points
    Array<std::int32_t> faceCounts;         // faceCount entries
    Array<std::int32_t> faceIndices;        // indexCount entries
    Array<Imath::V2f> uvs;                  // one (u, v) per corner
    Array<Imath::V3f> normals;              // one normal per corner
    std::uint32_t materialGroupCount = 0;
    std::vector<std::string> materialNames;  // one per group
    Array<std::uint32_t> faceMaterialIds;   // one per face
    std::uint32_t sampleCount = 0;
};

// Sixteen float64 in stored order: a 4x4 matrix row by row for row vectors
// (Imath's M44d layout), translation in m[12], m[13], m[14].
struct PoseMatrix {
    std::array<double, 16> m{};
};

CacheHeader readCacheHeader(std::istream& in);

MeshRecord readMeshRecord(std::istream& in, const CacheHeader& header);

PoseMatrix readPoseMatrix(std::istream& in);

}  // namespace qrv
