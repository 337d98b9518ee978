#include "cache/cache_reader.h"

#include <algorithm>
#include <cassert>
#include <limits>
#include <stdexcept>

#include "messages/messages.h"

namespace qrv {

namespace {

static_assert(sizeof(Imath::V3d) == 24 && sizeof(Imath::V2f) == 8 && sizeof(Imath::V3f) == 12,
              "the cache's points, UVs and normals are read straight into Imath vectors");

inline constexpr char kCacheMagic[8] = {'Q', 'R', 'V', 'A', 'B', 'C', '1', '3'};

[[noreturn]] void fail(const char* message) { throw std::runtime_error(message); }

bool inRange(std::uint32_t value, std::uint32_t low, std::uint32_t high) {
    return value >= low && value <= high;
}

CacheHeader readCacheHeader(CacheStream& in) {
    char magic[sizeof kCacheMagic];
    if (!in.readExactly(magic, sizeof magic) ||
        !std::equal(magic, magic + sizeof magic, kCacheMagic)) {
        fail(message::kInvalidCache);
    }
    // all four fields are read before any is tested, so a short header reports
    // the truncation even when a field that did arrive is out of range
    CacheHeader header;
    header.fps = in.readU32();
    header.poseCount = in.readU32();
    header.meshCount = in.readU32();
    header.axisMode = in.readU32();
    if (!inRange(header.fps, 1, kMaxFps) || !inRange(header.poseCount, 1, kMaxPoseCount) ||
        !inRange(header.meshCount, 1, kMaxMeshCount) ||
        (header.axisMode != kAxisModeYUp && header.axisMode != kAxisModeKeep)) {
        fail(message::kInvalidDimensions);
    }
    return header;
}

// `count` fixed-size items read with one read, after the bytes left were
// found to hold them: the points and the material ids.
template <class T>
Array<T> readItems(CacheStream& in, std::uint64_t count) {
    in.requireBytes(count * sizeof(T));
    Array<T> items(static_cast<std::size_t>(count));
    in.readBlock(items.data(), count * sizeof(T));
    return items;
}

// Only the sum is tested: entries are signed and may be zero or negative.
void requireCornerSum(const Array<std::int32_t>& faceCounts, std::uint64_t indexCount) {
    std::int64_t sum = 0;
    for (const std::int32_t count : faceCounts) {
        sum += count;
    }
    if (sum != static_cast<std::int64_t>(indexCount)) {
        fail(message::kPolygonCountMismatch);
    }
}

void requireIndicesBelow(const Array<std::int32_t>& faceIndices, std::uint32_t vertexCount) {
    for (const std::int32_t index : faceIndices) {
        if (index < 0 || static_cast<std::uint32_t>(index) >= vertexCount) {
            fail(message::kPolygonIndexOutOfBounds);
        }
    }
}

std::vector<std::string> readMaterialNames(CacheStream& in, std::uint32_t groupCount) {
    std::vector<std::string> names;
    // each name takes at least its 4-byte length
    const std::uint64_t mostThatFit =
        in.bytesLeft().value_or(std::numeric_limits<std::uint64_t>::max()) / 4;
    names.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(groupCount, mostThatFit)));
    for (std::uint32_t group = 0; group < groupCount; ++group) {
        names.push_back(in.readString());
    }
    return names;
}

}  // namespace

CacheReader::CacheReader(std::istream& cache) : stream_(cache), header_(readCacheHeader(stream_)) {}

// One step per field, in file order; every count is tested against its limit
// before anything is sized from it, and sizes are computed in 64 bits.
MeshRecord CacheReader::readMeshRecord() {
    CacheStream& in = stream_;
    MeshRecord record;
    record.name = in.readString();
    record.vertexCount = in.readU32();
    record.faceCount = in.readU32();
    record.indexCount = in.readU32();
    if (!inRange(record.vertexCount, 1, kMaxVertexCount) ||
        !inRange(record.faceCount, 1, kMaxFaceCount) ||
        !inRange(record.indexCount, kMinIndexCount, kMaxIndexCount)) {
        fail(message::kInvalidMeshSize);
    }
    const std::uint64_t indexCount = record.indexCount;
    record.restPositions = readItems<Imath::V3d>(in, record.vertexCount);
    record.faceCounts = in.readArray<std::int32_t>(record.faceCount);
    record.faceIndices = in.readArray<std::int32_t>(indexCount);
    requireCornerSum(record.faceCounts, indexCount);
    requireIndicesBelow(record.faceIndices, record.vertexCount);
    record.uvs = in.readArray<Imath::V2f>(2 * indexCount);
    record.normals = in.readArray<Imath::V3f>(3 * indexCount);
    record.materialGroupCount = in.readU32();
    if (record.materialGroupCount > kMaxMaterialGroups) {
        fail(message::kTooManyMaterialGroups);
    }
    record.materialNames = readMaterialNames(in, record.materialGroupCount);
    record.faceMaterialIds = readItems<std::uint32_t>(in, record.faceCount);
    record.sampleCount = in.readU32();
    if (record.sampleCount != 1 && record.sampleCount != header_.poseCount) {
        fail(message::kSampleCountMismatch);
    }
    return record;
}

PoseMatrix CacheReader::readPoseMatrix() {
    const Ahead ahead = ahead_;
    ahead_ = Ahead::kNothing;
    if (ahead == Ahead::kPose) {
        return aheadPose_;
    }
    if (ahead == Ahead::kShort) {
        fail(message::kTruncatedArray);
    }
    PoseMatrix pose;
    stream_.readBlock(pose.getValue(), sizeof pose);
    return pose;
}

const PoseMatrix* CacheReader::readPoseAhead() {
    assert(ahead_ == Ahead::kNothing);
    ahead_ = stream_.readExactly(aheadPose_.getValue(), sizeof aheadPose_) ? Ahead::kPose
                                                                           : Ahead::kShort;
    return ahead_ == Ahead::kPose ? &aheadPose_ : nullptr;
}

}  // namespace qrv
