// The animation cache: magic "QRVABC13", a 16-byte header, then meshCount mesh
// records, each followed by its pose matrices. Little-endian throughout, fields
// back to back, no offsets, no checksum. The reader validates each field as
// soon as it has been read, so the first fault in file order decides the
// message, and it alone reads the cache: where it stands, and what is left,
// is asked of it.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <optional>

#include "cache/detail/cache_stream.h"
#include "mesh_record/mesh_record.h"

namespace qrv {

inline constexpr std::uint32_t kMaxFps = 240;
inline constexpr std::uint32_t kMaxPoseCount = 3601;
inline constexpr std::uint32_t kMaxMeshCount = 10000;
inline constexpr std::uint32_t kMaxVertexCount = 20000000;
inline constexpr std::uint32_t kMaxFaceCount = 30000000;
inline constexpr std::uint32_t kMinIndexCount = 3;
inline constexpr std::uint32_t kMaxIndexCount = 100000000;
inline constexpr std::uint32_t kMaxMaterialGroups = 100000;

struct CacheHeader {
    std::uint32_t fps = 0;
    std::uint32_t poseCount = 0;
    std::uint32_t meshCount = 0;
    std::uint32_t axisMode = 0;
};

// A mesh record's sizes, as CacheReader::skipMeshRecord finds them: its
// counts, and the bytes of its name and of its material groups' names.
struct MeshRecordSizes {
    std::uint64_t nameBytes = 0;
    std::uint32_t vertexCount = 0;
    std::uint32_t faceCount = 0;
    std::uint32_t indexCount = 0;
    std::uint32_t materialGroupCount = 0;
    std::uint64_t materialNameBytes = 0;
    std::uint32_t sampleCount = 0;
};

class CacheReader {
public:
    // Reads and tests the magic and the header of the cache that `cache`
    // holds from its read position on: "Invalid QRV animation cache",
    // "Truncated animation cache", "Invalid animation cache dimensions".
    // Where the cache's end is known (a regular file, an in-memory stream),
    // each array and string is tested against what is left of it before
    // anything is sized from it, so that a count that the cache cannot hold
    // gives the message of the short read it would end in, whatever memory
    // there is. `cache` must outlive the reader.
    explicit CacheReader(std::istream& cache);

    const CacheHeader& header() const { return header_; }

    // The next mesh record, read and tested up to and including its
    // sampleCount: its poses follow.
    MeshRecord readMeshRecord();

    // The next mesh record, tested as readMeshRecord tests it (in the same
    // order, with the same messages) but for the two tests of the polygons'
    // values ("Polygon count mismatch", "Polygon index out of bounds"),
    // without reading its arrays and names: they are skipped over, with a
    // seek where the cache's end is known. Its poses follow.
    MeshRecordSizes skipMeshRecord();

    // The next pose.
    PoseMatrix readPoseMatrix();

    // Reads the next pose ahead of its turn, so that work on it may start
    // early, and returns it; null when the cache cannot complete it: that
    // failure is thrown by the readPoseMatrix() of its turn, which otherwise
    // returns this pose without reading again.
    const PoseMatrix* readPoseAhead();

    // Where the reader stands: the bytes read so far (a pose read ahead
    // included), and the cache's size, where it is known.
    std::uint64_t bytesRead() const { return stream_.bytesRead(); }
    std::optional<std::uint64_t> size() const { return stream_.size(); }

private:
    CacheStream stream_;
    CacheHeader header_;
    enum class Ahead { kNothing, kPose, kShort } ahead_ = Ahead::kNothing;
    PoseMatrix aheadPose_;
};

}  // namespace qrv
