// One PolyMesh object per cache mesh, directly under the top object, and its
// samples, one per pose: posed positions, the cache's topology, facevarying
// non-indexed "uv" and "N".
#pragma once

#include <cstdint>
#include <string>

#include <Alembic/AbcGeom/All.h>

#include "mesh_record/mesh_record.h"

namespace qrv {

// The object lives on poseSamplingIndex whether it gets one sample or many.
// Made through LibraryWriter::make (library_writer.h).
Alembic::AbcGeom::OPolyMesh createMeshObject(const Alembic::Abc::OObject& top,
                                             const std::string& name,
                                             std::uint32_t poseSamplingIndex);

// Hands one sample (mesh_record.h says what it carries) to the schema. The
// array samples refer to the sample's arrays without copying them. Its bounds
// must be those that the library would derive from the positions (posePoints
// returns them), which it then takes as they are instead of deriving them
// again (unless they have no volume: then it derives them itself, the same
// box). An empty array leaves that array out, and the library repeats the
// previous sample's: the archive holds the same bytes as when the array is
// handed over again, which the library would hash only to find it repeated.
// Without positions the bounds repeat too.
void writeMeshSample(Alembic::AbcGeom::OPolyMeshSchema& schema, const MeshSample& sample);

}  // namespace qrv
