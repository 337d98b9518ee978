#include "archive/detail/mesh_sample.h"

#include <cassert>

#include "archive/array_sample.h"

namespace qrv {

namespace AbcGeom = Alembic::AbcGeom;

AbcGeom::OPolyMesh createMeshObject(const Alembic::Abc::OObject& top, const std::string& name,
                                    std::uint32_t poseSamplingIndex) {
    return AbcGeom::OPolyMesh(top, name, poseSamplingIndex);
}

void writeMeshSample(AbcGeom::OPolyMeshSchema& schema, ArrayView<Imath::V3f> positions,
                     ArrayView<std::int32_t> faceIndices, ArrayView<std::int32_t> faceCounts,
                     ArrayView<Imath::V2f> uvs, ArrayView<Imath::V3f> normals,
                     const Imath::Box3d& selfBounds) {
    // with normals but no positions, indices or counts the library would
    // take the sample as a partial one, down another path
    assert(normals.empty() || !positions.empty());
    AbcGeom::OPolyMeshSchema::Sample sample(arraySample<AbcGeom::P3fArraySample>(positions),
                                            arraySample<AbcGeom::Int32ArraySample>(faceIndices),
                                            arraySample<AbcGeom::Int32ArraySample>(faceCounts));
    // without positions the bounds stay empty, and the library repeats them
    if (!positions.empty()) {
        sample.setSelfBounds(selfBounds);
    }
    if (!uvs.empty()) {
        sample.setUVs(AbcGeom::OV2fGeomParam::Sample(arraySample<AbcGeom::V2fArraySample>(uvs),
                                                     AbcGeom::kFacevaryingScope));
    }
    if (!normals.empty()) {
        sample.setNormals(AbcGeom::ON3fGeomParam::Sample(
            arraySample<AbcGeom::N3fArraySample>(normals), AbcGeom::kFacevaryingScope));
    }
    schema.set(sample);
}

}  // namespace qrv
