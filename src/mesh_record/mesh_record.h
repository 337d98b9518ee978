// One mesh of an animation cache as the export passes it from stage to stage:
// read by the cache reader, posed by geometry, written by the archive writer.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <Imath/ImathMatrix.h>
#include <Imath/ImathVec.h>

#include "mesh_record/array.h"

namespace qrv {

// axisMode 2 keeps the cache's axes; 1 turns its z-up axes into y-up ones,
// mapping (x, y, z) to (x, z, -y).
inline constexpr std::uint32_t kAxisModeYUp = 1;
inline constexpr std::uint32_t kAxisModeKeep = 2;

// One mesh of the cache, read up to and including its sampleCount; the poses
// that follow are read one at a time.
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

// Sixteen float64 m0 ... m15 in stored order: a 4x4 matrix row by row for row
// vectors, so element (i, j) is m(4i + j) and the translation is m12, m13,
// m14. Only the linear block and the translation take part in posing.
using PoseMatrix = Imath::M44d;

static_assert(sizeof(PoseMatrix) == 16 * sizeof(double),
              "a pose is read as sixteen float64 straight into the matrix");

}  // namespace qrv
