/*
 * Turns a cache stream into a header, mesh records and pose matrices, reading forwards and
 * throwing a runtime_error when a field breaks a rule. The header comes first, because its
 * poseCount decides which sample counts a record may have. Where the caller knows how many bytes
 * follow, for instance from bytesToEnd, a running remainder goes down as fields are read, and
 * arrays are tested against it before they are sized. recordBytes works out a record's length from
 * its contents, so it has to follow the same layout as readMeshRecord.
 */
#include "cache/cache_format.h"

#include <algorithm>
#include <ios>
#include <limits>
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

// What a record has left to be read from, where the cache's size is known:
// each field read takes its bytes from it.
class RemainingBytes {
public:
    explicit RemainingBytes(std::optional<std::uint64_t> bytes) : bytes_(bytes) {}

    std::optional<std::uint64_t> get() const { return bytes_; }

    // Stops at zero, since an unsigned remainder that went below it would wrap to a huge one and
    // let later arrays pass: 10 left and 12 taken gives 0. An unknown remainder stays unknown.
    void took(std::uint64_t byteCount) {
        if (bytes_) {
            *bytes_ -= std::min(*bytes_, byteCount);
        }
    }

private:
    std::optional<std::uint64_t> bytes_;
};

}  // namespace

CacheHeader readCacheHeader(std::istream& in) {
    char magic[sizeof kCacheMagic];
    in.read(magic, sizeof magic);
    // A short read sets the failbit, and the test ends there, before it compares bytes that never
    // arrived.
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

MeshRecord readMeshRecord(std::istream& in, const CacheHeader& header,
                          std::optional<std::uint64_t> bytesLeft) {
    // Has to go down by exactly what each field took, length prefixes included, or a later array
    // is tested against the wrong remainder.
    RemainingBytes left(bytesLeft);
    MeshRecord record;
    record.name = readString(in, left.get());
    left.took(4 + std::uint64_t{record.name.size()});

    record.vertexCount = readU32(in);
    record.faceCount = readU32(in);
    record.indexCount = readU32(in);
    left.took(12);
    if (!inRange(record.vertexCount, 1, kMaxVertexCount) ||
        !inRange(record.faceCount, 1, kMaxFaceCount) ||
        !inRange(record.indexCount, kMinIndexCount, kMaxIndexCount)) {
        fail(message::kInvalidMeshSize);
    }
    // every size below is computed in 64 bits from counts that passed their limits
    const std::uint64_t vertexCount = record.vertexCount;
    const std::uint64_t faceCount = record.faceCount;
    const std::uint64_t indexCount = record.indexCount;

    // The test comes before the resize: a count of 20,000,000 points asks for 480,000,000 bytes,
    // which a short cache of known size must not cause to be allocated.
    requireArrayBytes(left.get(), vertexCount * sizeof(Imath::V3d));
    record.restPositions.resize(static_cast<std::size_t>(vertexCount));
    readBlock(in, record.restPositions.data(), vertexCount * sizeof(Imath::V3d));
    left.took(vertexCount * sizeof(Imath::V3d));

    record.faceCounts = readArray<std::int32_t>(in, faceCount, left.get());
    left.took(4 * faceCount);
    record.faceIndices = readArray<std::int32_t>(in, indexCount, left.get());
    left.took(4 * indexCount);

    // entries are signed and may be zero or negative: only the sum is tested
    std::int64_t cornerSum = 0;
    // At most 30,000,000 entries of magnitude up to 2^31 add up to less than 2^56, so the 64-bit
    // sum cannot overflow.
    for (const std::int32_t count : record.faceCounts) {
        cornerSum += count;
    }
    if (cornerSum != static_cast<std::int64_t>(indexCount)) {
        fail(message::kPolygonCountMismatch);
    }
    for (const std::int32_t index : record.faceIndices) {
        // With 8 vertices, 7 is the last index that passes; 8 and -1 both fail.
        if (index < 0 || static_cast<std::uint32_t>(index) >= record.vertexCount) {
            fail(message::kPolygonIndexOutOfBounds);
        }
    }

    // The counts passed here are of 4-byte numbers, not of vectors: two per corner for UVs and
    // three for normals, hence the 8 and 12 bytes deducted per corner.
    record.uvs = readArray<Imath::V2f>(in, 2 * indexCount, left.get());
    left.took(8 * indexCount);
    record.normals = readArray<Imath::V3f>(in, 3 * indexCount, left.get());
    left.took(12 * indexCount);

    record.materialGroupCount = readU32(in);
    left.took(4);
    if (record.materialGroupCount > kMaxMaterialGroups) {
        fail(message::kTooManyMaterialGroups);
    }
    // each name takes at least its 4-byte length
    constexpr std::uint64_t kUnknown = std::numeric_limits<std::uint64_t>::max();
    // A claim of 100,000 groups with 40 bytes left reserves 10 names; with an unknown remainder
    // the group count alone decides.
    record.materialNames.reserve(static_cast<std::size_t>(
        std::min<std::uint64_t>(record.materialGroupCount, left.get().value_or(kUnknown) / 4)));
    for (std::uint32_t group = 0; group < record.materialGroupCount; ++group) {
        record.materialNames.push_back(readString(in, left.get()));
        left.took(4 + std::uint64_t{record.materialNames.back().size()});
    }

    requireArrayBytes(left.get(), faceCount * sizeof(std::uint32_t));
    record.faceMaterialIds.resize(static_cast<std::size_t>(faceCount));
    readBlock(in, record.faceMaterialIds.data(), faceCount * sizeof(std::uint32_t));

    // The material ids were not deducted from the remainder, because nothing after them is sized
    // from it.
    record.sampleCount = readU32(in);
    if (record.sampleCount != 1 && record.sampleCount != header.poseCount) {
        fail(message::kSampleCountMismatch);
    }
    return record;
}

std::optional<std::uint64_t> bytesToEnd(std::istream& in) {
    const std::istream::pos_type position = in.tellg();
    if (position == std::istream::pos_type(-1)) {
        return std::nullopt;
    }
    in.seekg(0, std::ios::end);
    const std::istream::pos_type end = in.tellg();
    // Seeking to the end may have failed, and a stream in a failed state would ignore the seek
    // back to the old position.
    in.clear();
    in.seekg(position);
    if (in.fail() || end == std::istream::pos_type(-1) || end < position) {
        in.clear();
        return std::nullopt;
    }
    return static_cast<std::uint64_t>(static_cast<std::streamoff>(end - position));
}

std::uint64_t recordBytes(const MeshRecord& record) {
    // the name's length, three counts, the group count and the sample count
    std::uint64_t bytes = 24 + record.name.size();
    // Per vertex three float64; per face its corner count and its material id; per corner an
    // index, a UV and a normal (4 + 8 + 12). A lone triangle named "a" without groups takes 25 +
    // 72 + 8 + 72 = 177 bytes.
    bytes += 24 * std::uint64_t{record.vertexCount} + 8 * std::uint64_t{record.faceCount} +
             24 * std::uint64_t{record.indexCount};
    for (const std::string& name : record.materialNames) {
        bytes += 4 + name.size();
    }
    return bytes;
}

PoseMatrix readPoseMatrix(std::istream& in) {
    PoseMatrix pose;
    // Fills the matrix's own storage in file order, so the stream must stand at the start of a
    // pose: right after a record's sampleCount, or after the pose before.
    readBlock(in, pose.getValue(), sizeof pose);
    return pose;
}

}  // namespace qrv
