#include "archive/detail/mesh_sample.h"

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
    AbcGeom::OPolyMeshSchema::Sample sample(
        AbcGeom::P3fArraySample(positions.data(), positions.size()),
        AbcGeom::Int32ArraySample(faceIndices.data(), faceIndices.size()),
        AbcGeom::Int32ArraySample(faceCounts.data(), faceCounts.size()));
    sample.setSelfBounds(selfBounds);
    sample.setUVs(AbcGeom::OV2fGeomParam::Sample(AbcGeom::V2fArraySample(uvs.data(), uvs.size()),
                                                 AbcGeom::kFacevaryingScope));
    sample.setNormals(AbcGeom::ON3fGeomParam::Sample(
        AbcGeom::N3fArraySample(normals.data(), normals.size()), AbcGeom::kFacevaryingScope));
    schema.set(sample);
}

}  // namespace qrv
