// Posing a mesh's corner normals sample after sample. Caches store one normal
// per corner, and most corners repeat a normal: every corner of a flat face
// carries the face's normal, every corner at a smooth vertex the vertex's.
// When at least half the corners repeat one, the distinct normals are posed
// once per sample and copied out to the corners: the same bits, since equal
// inputs pose to equal outputs, for a fraction of the work.
//
// Shared normals also show when a sample's normals repeat the previous
// sample's bit for bit, as a flat mesh's do while it turns about its normal:
// comparing the few distinct normals costs little, and such a sample needs no
// corner copied at all.
#pragma once

#include <cstddef>
#include <cstdint>

#include <Imath/ImathVec.h>

#include "mesh_record/mesh_record.h"

namespace qrv {

// How many distinct normals are posed aside at a time to be compared with
// the previous sample's: a stretch that stays in the nearest cache (the
// memory model, src/sizing, counts its block).
inline constexpr std::size_t kComparedStretch = 1024;

class CornerNormals {
public:
    // Takes the record's normals; `faceIndices` gives each corner's vertex.
    // Looks for repeats only when there are several samples to share the cost.
    CornerNormals(Array<Imath::V3f> normals, const Array<std::int32_t>& faceIndices,
                  std::uint32_t vertexCount, std::uint32_t sampleCount);

    // Whether the distinct normals are posed once and copied out.
    bool sharesNormals() const { return !cornerToDistinct_.empty(); }
    // How many normals a sample poses: the distinct ones where they are
    // shared, else one per corner.
    std::size_t posedPerSample() const { return distinctCount_; }

    // Writes the posed normal of every corner to `out`, exactly as
    // poseNormals would from the full per-corner array (and fails as it
    // would), and returns true. Where the normals are shared and every one
    // poses to the bits that the previous call gave it, writes nothing and
    // returns false: the corners' normals are those of the previous call.
    // The first call, and the first after one that failed, always writes.
    bool pose(const PoseMatrix& pose, std::uint32_t axisMode, Imath::V3f* out);

private:
    // Poses the distinct normals into posedDistinct_; false when they all
    // came out as they were.
    bool poseDistinct(const PoseMatrix& pose, std::uint32_t axisMode);

    std::size_t cornerCount_;
    std::size_t distinctCount_;
    Array<Imath::V3f> normals_;              // per corner, or the distinct ones
    Array<std::uint32_t> cornerToDistinct_;  // empty when normals_ is per corner
    // the distinct normals as last posed, and one more item that the corner
    // copy may read past the last one
    Array<Imath::V3f> posedDistinct_;
    Array<Imath::V3f> compared_;  // a stretch of distinct normals, posed anew
    bool posedBefore_ = false;    // whether posedDistinct_ holds the last call's
};

}  // namespace qrv
