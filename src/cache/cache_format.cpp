#include "cache/cache_format.h"

#include <algorithm>
#include <stdexcept>

#include "cache/detail/cache_stream.h"
#include "messages/messages.h"

namespace qrv {

namespace {

static_assert(sizeof(Imath::V3d) == 24 && sizeof(Imath::V2f) == 8 && sizeof(Imath::V3f) == 12,
              "the cache's points, UVs and normals are read straight into Imath vectors");

[[noreturn]] void fail(const char* message) { throw std::runtime_error(message); }

bool inRange(std::uint32_t value, std::uint32_t low, std::uint32_t high) {
    return value >= low && value <= high;
}

}  // namespace

CacheHeader readCacheHeader(std::istream& in) {
    char magic[sizeof kCacheMagic];
    in.read(magic, sizeof magic);
    if (in.fail() || !std::equal(magic, magic + sizeof magic, kCacheMagic)) {
        fail(message::kInvalidCache);
    }

    // all four fields are read before any is tested, so a short header reports
    // the truncation even when a field that did arrive is out of range
    CacheHeader header;
    header.fps = readU32(in);
    header.poseCount = readU32(in);
    header.meshCount = readU32(in);
    header.axisMode = readU32(in);
    if (!inRange(header.fps, 1, kMaxFps) || !inRange(header.poseCount, 1, kMaxPoseCount) ||
        !inRange(header.meshCount, 1, kMaxMeshCount) ||
        (header.axisMode != kAxisModeYUp && header.axisMode != kAxisModeKeep)) {
        fail(message::kInvalidDimensions);
    }
    return header;
}

MeshRecord readMeshRecord(std::istream& in, const CacheHeader& header) {
    MeshRecord record;
    record.name = readString(in);

    record.vertexCount = readU32(in);
    record.faceCount = readU32(in);
    record.indexCount = readU32(in);
    if (!inRange(record.vertexCount, 1, kMaxVertexCount) ||
        !inRange(record.faceCount, 1, kMaxFaceCount) ||
        !inRange(record.indexCount, kMinIndexCount, kMaxIndexCount)) {
        fail(message::kInvalidMeshSize);
    }
    // every size below is computed in 64 bits from counts that passed their limits
    const std::uint64_t vertexCount = record.vertexCount;
    const std::uint64_t faceCount = record.faceCount;
    const std::uint64_t indexCount = record.indexCount;

    record.restPositions.resize(static_cast<std::size_t>(vertexCount));
    readBlock(in, record.restPositions.data(), vertexCount * sizeof(Imath::V3d));

    record.faceCounts = readArray<std::int32_t>(in, faceCount);
    record.faceIndices = readArray<std::int32_t>(in, indexCount);

    // entries are signed and may be zero or negative: only the sum is tested
    std::int64_t cornerSum = 0;
    for (const std::int32_t count : record.faceCounts) {
        cornerSum += count;
    }
    if (cornerSum != static_cast<std::int64_t>(indexCount)) {
        fail(message::kPolygonCountMismatch);
    }
    for (const std::int32_t index : record.faceIndices) {
        if (index < 0 || static_cast<std::uint32_t>(index) >= record.vertexCount) {
            fail(message::kPolygonIndexOutOfBounds);
        }
    }

    record.uvs = readArray<Imath::V2f>(in, 2 * indexCount);
    record.normals = readArray<Imath::V3f>(in, 3 * indexCount);

    record.materialGroupCount = readU32(in);
    if (record.materialGroupCount > kMaxMaterialGroups) {
        fail(message::kTooManyMaterialGroups);
    }
    record.materialNames.reserve(record.materialGroupCount);
    for (std::uint32_t group = 0; group < record.materialGroupCount; ++group) {
        record.materialNames.push_back(readString(in));
    }

    record.faceMaterialIds.resize(static_cast<std::size_t>(faceCount));
    readBlock(in, record.faceMaterialIds.data(), faceCount * sizeof(std::uint32_t));

    record.sampleCount = readU32(in);
    if (record.sampleCount != 1 && record.sampleCount != header.poseCount) {
        fail(message::kSampleCountMismatch);
    }
    return record;
}

std::uint64_t recordBytes(const MeshRecord& record) {
    // the name's length, three counts, the group count and the sample count
    std::uint64_t bytes = 24 + record.name.size();
    bytes += 24 * std::uint64_t{record.vertexCount} + 8 * std::uint64_t{record.faceCount} +
             24 * std::uint64_t{record.indexCount};
    for (const std::string& name : record.materialNames) {
        bytes += 4 + name.size();
    }
    return bytes;
}

PoseMatrix readPoseMatrix(std::istream& in) {
    PoseMatrix pose;
    readBlock(in, pose.getValue(), sizeof pose);
    return pose;
}

}  // namespace qrv
