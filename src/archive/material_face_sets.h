// Material groups of a mesh: group k becomes the face set "material_k" with
// the group's faces in ascending order, and the string property
// "material_k_name" in the schema's user properties holds its material name.
#pragma once

#include <Alembic/AbcGeom/All.h>

#include "cache/cache_format.h"

namespace qrv {

// Writes every group of the record, in group order, before the mesh's first
// sample. A record without groups leaves the schema without face sets and
// without a user-properties compound.
void writeMaterialFaceSets(Alembic::AbcGeom::OPolyMeshSchema& schema, const MeshRecord& record);

}  // namespace qrv
