#include "archive/detail/material_face_sets.h"

#include <cstddef>

#include "archive/detail/library_writer.h"

namespace qrv {

namespace AbcGeom = Alembic::AbcGeom;

void writeMaterialFaceSets(AbcGeom::OPolyMeshSchema& schema, const MaterialGroups& groups,
                           const std::vector<std::string>& materialNames) {
    for (std::uint32_t k = 0; k < groups.groupCount(); ++k) {
        const std::string faceSetName = "material_" + std::to_string(k);
        // a mesh may have up to 100,000 face sets, and each is a library
        // object that allocates when it is released: memory that ran out ends
        // the export at the face set where it did, not after all of them
        LibraryWriter<AbcGeom::OFaceSet> faceSet;
        faceSet.make([&] { return schema.createFaceSet(faceSetName); });
        // an unused group still gets its face set, with an empty face list
        const ArrayView<std::int32_t> faces = groups.faces(k);
        faceSet.write([&](AbcGeom::OFaceSet& written) {
            written.getSchema().set(AbcGeom::OFaceSetSchema::Sample(
                AbcGeom::Int32ArraySample(faces.data(), faces.size())));
        });

        // the last handle on the property: its writer writes its header as
        // it goes, at the end of the step or on the way out of a failure;
        // the user-properties compound is created with the first one
        LibraryWriter<Alembic::Abc::OStringProperty> name;
        name.make([&] {
            return Alembic::Abc::OStringProperty(schema.getUserProperties(), faceSetName + "_name");
        });
        name.write([&](Alembic::Abc::OStringProperty& written) { written.set(materialNames[k]); });
    }
}

}  // namespace qrv
