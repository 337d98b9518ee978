// Posing a mesh's corner normals sample after sample. Caches store one normal
// per corner, and most corners repeat a normal: every corner of a flat face
// carries the face's normal, every corner at a smooth vertex the vertex's.
// When at least half the corners repeat one, the distinct normals are posed
// once per sample and copied out to the corners: the same bits, since equal
// inputs pose to equal outputs, for a fraction of the work.
#pragma once

#include <cstddef>
#include <cstdint>

#include <Imath/ImathVec.h>

#include "mesh_record/mesh_record.h"

namespace qrv {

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
    std::size_t posedPerSample() const { return normals_.size(); }

    // Writes the posed normal of every corner to `out`, exactly as
    // poseNormals would from the full per-corner array (and fails as it
    // would).
    void pose(const PoseMatrix& pose, std::uint32_t axisMode, Imath::V3f* out);

private:
    std::size_t cornerCount_;
    Array<Imath::V3f> normals_;              // per corner, or the distinct ones
    Array<std::uint32_t> cornerToDistinct_;  // empty when normals_ is per corner
    Array<Imath::V3f> posedDistinct_;
};

}  // namespace qrv
