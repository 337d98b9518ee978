#include "cache/cache_reader.h"

#include <algorithm>
#include <cassert>
#include <cstdint>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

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

// What a record's reading does with its arrays and strings: MeshRecord keeps
// and tests them; MeshRecordSizes counts them and skips over them.
struct KeptFields {
    MeshRecord& record;

    void name(CacheStream& in) { record.name = in.readString(); }
    void counts(std::uint32_t vertexCount, std::uint32_t faceCount, std::uint32_t indexCount) {
        record.vertexCount = vertexCount;
        record.faceCount = faceCount;
        record.indexCount = indexCount;
    }
    void points(CacheStream& in) {
        record.restPositions = readItems<Imath::V3d>(in, record.vertexCount);
    }
    // the sum before the indices, so that a record with both faults reports
    // the sum
    void polygons(CacheStream& in) {
        record.faceCounts = in.readArray<std::int32_t>(record.faceCount);
        record.faceIndices = in.readArray<std::int32_t>(record.indexCount);
        requireCornerSum(record.faceCounts, record.indexCount);
        requireIndicesBelow(record.faceIndices, record.vertexCount);
    }
    void corners(CacheStream& in) {
        const std::uint64_t indexCount = record.indexCount;
        record.uvs = in.readArray<Imath::V2f>(2 * indexCount);
        record.normals = in.readArray<Imath::V3f>(3 * indexCount);
    }
    void materialNames(CacheStream& in, std::uint32_t groupCount) {
        record.materialGroupCount = groupCount;
        record.materialNames = readMaterialNames(in, groupCount);
    }
    void materialIds(CacheStream& in) {
        record.faceMaterialIds = readItems<std::uint32_t>(in, record.faceCount);
    }
    void sampleCount(std::uint32_t count) { record.sampleCount = count; }
};

struct SkippedFields {
    MeshRecordSizes& sizes;

    void name(CacheStream& in) { sizes.nameBytes = in.skipString(); }
    void counts(std::uint32_t vertexCount, std::uint32_t faceCount, std::uint32_t indexCount) {
        sizes.vertexCount = vertexCount;
        sizes.faceCount = faceCount;
        sizes.indexCount = indexCount;
    }
    void points(CacheStream& in) {
        in.skip(std::uint64_t{sizes.vertexCount} * sizeof(Imath::V3d), message::kTruncatedArray);
    }
    // skipped over as the other arrays are: their tests need their values
    void polygons(CacheStream& in) {
        in.skipArray(sizes.faceCount);
        in.skipArray(sizes.indexCount);
    }
    void corners(CacheStream& in) {
        const std::uint64_t indexCount = sizes.indexCount;
        in.skipArray(2 * indexCount);
        in.skipArray(3 * indexCount);
    }
    void materialNames(CacheStream& in, std::uint32_t groupCount) {
        sizes.materialGroupCount = groupCount;
        for (std::uint32_t group = 0; group < groupCount; ++group) {
            sizes.materialNameBytes += in.skipString();
        }
    }
    void materialIds(CacheStream& in) {
        in.skip(std::uint64_t{sizes.faceCount} * sizeof(std::uint32_t), message::kTruncatedArray);
    }
    void sampleCount(std::uint32_t count) { sizes.sampleCount = count; }
};

// One step per field, in file order, whatever becomes of the fields: every
// count is tested against its limit before anything is sized from it, and
// sizes are computed in 64 bits.
template <class Fields>
void readRecordFields(CacheStream& in, std::uint32_t poseCount, Fields fields) {
    fields.name(in);
    const std::uint32_t vertexCount = in.readU32();
    const std::uint32_t faceCount = in.readU32();
    const std::uint32_t indexCount = in.readU32();
    if (!inRange(vertexCount, 1, kMaxVertexCount) || !inRange(faceCount, 1, kMaxFaceCount) ||
        !inRange(indexCount, kMinIndexCount, kMaxIndexCount)) {
        fail(message::kInvalidMeshSize);
    }
    fields.counts(vertexCount, faceCount, indexCount);
    fields.points(in);
    fields.polygons(in);
    fields.corners(in);
    const std::uint32_t groupCount = in.readU32();
    if (groupCount > kMaxMaterialGroups) {
        fail(message::kTooManyMaterialGroups);
    }
    fields.materialNames(in, groupCount);
    fields.materialIds(in);
    const std::uint32_t sampleCount = in.readU32();
    if (sampleCount != 1 && sampleCount != poseCount) {
        fail(message::kSampleCountMismatch);
    }
    fields.sampleCount(sampleCount);
}

}  // namespace

CacheReader::CacheReader(std::istream& cache) : stream_(cache), header_(readCacheHeader(stream_)) {}

MeshRecord CacheReader::readMeshRecord() {
    MeshRecord record;
    readRecordFields(stream_, header_.poseCount, KeptFields{record});
    return record;
}

MeshRecordSizes CacheReader::skipMeshRecord() {
    MeshRecordSizes sizes;
    readRecordFields(stream_, header_.poseCount, SkippedFields{sizes});
    return sizes;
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
