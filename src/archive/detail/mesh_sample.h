// One PolyMesh object per cache mesh, directly under the top object, and one
// full sample per pose: posed positions, the cache's topology, facevarying
// non-indexed "uv" and "N".
#pragma once

#include <cstdint>
#include <string>

#include <Alembic/AbcGeom/All.h>
#include <Imath/ImathVec.h>

#include "mesh_record/mesh_record.h"

namespace qrv {

// The object lives on poseSamplingIndex whether it gets one sample or many.
Alembic::AbcGeom::OPolyMesh createMeshObject(const Alembic::Abc::OObject& top, const std::string& name,
                                             std::uint32_t poseSamplingIndex);

// Hands one full sample to the schema. The array samples refer to the given
// arrays without copying them. `uvs` and `normals` hold one item per corner,
// as `faceIndices` does; `selfBounds` must be the bounds that the library
// would derive from the positions (posePoints returns them), which it then
// takes as they are instead of deriving them again.
void writeMeshSample(Alembic::AbcGeom::OPolyMeshSchema& schema, ArrayView<Imath::V3f> positions,
                     ArrayView<std::int32_t> faceIndices, ArrayView<std::int32_t> faceCounts,
                     ArrayView<Imath::V2f> uvs, ArrayView<Imath::V3f> normals,
                     const Imath::Box3d& selfBounds);

}  // namespace qrv
