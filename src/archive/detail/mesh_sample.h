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
// Made through LibraryWriter::make (library_writer.h).
Alembic::AbcGeom::OPolyMesh createMeshObject(const Alembic::Abc::OObject& top,
                                             const std::string& name,
                                             std::uint32_t poseSamplingIndex);

// Hands one sample to the schema. The array samples refer to the given
// arrays without copying them. `uvs` and `normals` hold one item per corner,
// as `faceIndices` does; `selfBounds` must be the bounds that the library
// would derive from the positions (posePoints returns them), which it then
// takes as they are instead of deriving them again (unless they have no
// volume: then it derives them itself, the same box).
//
// After a mesh's first sample, which must carry every array, an empty view
// leaves that array out, and the library repeats the previous sample's: the
// archive holds the same bytes as when the array is handed over again, which
// the library would hash only to find it repeated. Without positions the
// bounds repeat too. Normals may be left out alone, positions may not while
// normals are handed over: the library would take such a sample as a partial
// one.
void writeMeshSample(Alembic::AbcGeom::OPolyMeshSchema& schema, ArrayView<Imath::V3f> positions,
                     ArrayView<std::int32_t> faceIndices, ArrayView<std::int32_t> faceCounts,
                     ArrayView<Imath::V2f> uvs, ArrayView<Imath::V3f> normals,
                     const Imath::Box3d& selfBounds);

}  // namespace qrv
