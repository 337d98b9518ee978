#include "archive/material_face_sets.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace qrv {

namespace AbcGeom = Alembic::AbcGeom;

namespace {

// Faces ordered by group with one counting pass: group k's faces are
// faces[offsets[k]] .. faces[offsets[k + 1] - 1], ascending, and faces whose id
// is no group number are left out. One pass per group would be quadratic in
// the worst case (100,000 groups over 30,000,000 faces).
struct GroupedFaces {
    std::vector<std::uint32_t> offsets;
    Array<std::int32_t> faces;
};

GroupedFaces groupFaces(const MeshRecord& record) {
    const std::uint32_t groupCount = record.materialGroupCount;
    GroupedFaces grouped;
    grouped.offsets.assign(std::size_t{groupCount} + 1, 0);
    for (const std::uint32_t id : record.faceMaterialIds) {
        if (id < groupCount) {
            ++grouped.offsets[std::size_t{id} + 1];
        }
    }
    for (std::size_t k = 0; k < groupCount; ++k) {
        grouped.offsets[k + 1] += grouped.offsets[k];
    }
    grouped.faces.resize(grouped.offsets[groupCount]);
    std::vector<std::uint32_t> next(grouped.offsets.begin(), grouped.offsets.end() - 1);
    for (std::uint32_t face = 0; face < record.faceCount; ++face) {
        const std::uint32_t id = record.faceMaterialIds[face];
        if (id < groupCount) {
            grouped.faces[next[id]++] = static_cast<std::int32_t>(face);
        }
    }
    return grouped;
}

}  // namespace

void writeMaterialFaceSets(AbcGeom::OPolyMeshSchema& schema, const MeshRecord& record) {
    if (record.materialGroupCount == 0) {
        return;
    }
    const GroupedFaces grouped = groupFaces(record);
    for (std::uint32_t k = 0; k < record.materialGroupCount; ++k) {
        const std::string faceSetName = "material_" + std::to_string(k);
        AbcGeom::OFaceSet faceSet = schema.createFaceSet(faceSetName);
        // an unused group still gets its face set, with an empty face list
        const std::uint32_t begin = grouped.offsets[k];
        faceSet.getSchema().set(AbcGeom::OFaceSetSchema::Sample(AbcGeom::Int32ArraySample(
            grouped.faces.data() + begin, grouped.offsets[k + 1] - begin)));

        Alembic::Abc::OStringProperty name(schema.getUserProperties(), faceSetName + "_name");
        name.set(record.materialNames[k]);
    }
}

}  // namespace qrv
