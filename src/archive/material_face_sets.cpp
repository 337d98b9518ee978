#include "archive/detail/material_face_sets.h"

#include <cstddef>

#include "archive/detail/pooled_handle.h"
#include "memory/reserve.h"

namespace qrv {

namespace AbcGeom = Alembic::AbcGeom;

namespace {

AbcGeom::OFaceSet createFaceSet(AbcGeom::OPolyMeshSchema& schema, const std::string& name) {
    const WriterPoolScope pooled;
    return schema.createFaceSet(name);
}

Alembic::Abc::OStringProperty createNameProperty(AbcGeom::OPolyMeshSchema& schema,
                                                 const std::string& name) {
    const WriterPoolScope pooled;
    // the user-properties compound is created with the first one
    return Alembic::Abc::OStringProperty(schema.getUserProperties(), name);
}

}  // namespace

void writeMaterialFaceSets(AbcGeom::OPolyMeshSchema& schema, const MaterialGroups& groups,
                           const std::vector<std::string>& materialNames) {
    for (std::uint32_t k = 0; k < groups.groupCount(); ++k) {
        // a mesh may have up to 100,000 face sets, and each is a library
        // object that allocates when it is released: memory that ran out ends
        // the export before the next one, not after all of them
        throwIfMemoryRanOut();
        const std::string faceSetName = "material_" + std::to_string(k);
        AbcGeom::OFaceSet faceSet = createFaceSet(schema, faceSetName);
        throwIfMemoryRanOut();
        // an unused group still gets its face set, with an empty face list
        const ArrayView<std::int32_t> faces = groups.faces(k);
        faceSet.getSchema().set(
            AbcGeom::OFaceSetSchema::Sample(AbcGeom::Int32ArraySample(faces.data(), faces.size())));
        throwIfMemoryRanOut();

        // the last handle on the property: its writer writes its header as
        // it goes, at the end of the step or on the way out of a failure
        PooledHandle<Alembic::Abc::OStringProperty> name(
            createNameProperty(schema, faceSetName + "_name"));
        throwIfMemoryRanOut();
        name->set(materialNames[k]);
    }
}

}  // namespace qrv
