// Material groups of a mesh: group k becomes the face set "material_k" with
// the group's faces in ascending order, and the string property
// "material_k_name" in the schema's user properties holds its material name.
#pragma once

#include <string>
#include <vector>

#include <Alembic/AbcGeom/All.h>

#include "archive/material_groups.h"

namespace qrv {

// Writes every group, in group order, before the mesh's first sample;
// `materialNames` holds one name per group. Without groups the schema gets no
// face sets and no user-properties compound.
void writeMaterialFaceSets(Alembic::AbcGeom::OPolyMeshSchema& schema, const MaterialGroups& groups,
                           const std::vector<std::string>& materialNames);

}  // namespace qrv
