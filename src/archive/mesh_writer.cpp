/*
 * Creates a mesh's polygon object under a parent and hands it samples, with UVs and normals given
 * per face corner rather than per vertex.
 */
#include "archive/mesh_writer.h"

namespace qrv {

namespace AbcGeom = Alembic::AbcGeom;

AbcGeom::OPolyMesh createMeshObject(Alembic::Abc::OObject top, const std::string& name,
                                    std::uint32_t poseSamplingIndex) {
    return AbcGeom::OPolyMesh(top, name, poseSamplingIndex);
}

void writeMeshSample(AbcGeom::OPolyMeshSchema& schema, const Imath::V3f* positions,
                     const MeshRecord& record, const Imath::V3f* normals) {
    // The samples only point at the caller's arrays, which must outlive set(); `normals` needs
    // indexCount entries, `positions` vertexCount.
    AbcGeom::OPolyMeshSchema::Sample sample(
        AbcGeom::P3fArraySample(positions, record.vertexCount),
        AbcGeom::Int32ArraySample(record.faceIndices.data(), record.indexCount),
        AbcGeom::Int32ArraySample(record.faceCounts.data(), record.faceCount));
    sample.setUVs(AbcGeom::OV2fGeomParam::Sample(
        AbcGeom::V2fArraySample(record.uvs.data(), record.indexCount),
        AbcGeom::kFacevaryingScope));
    sample.setNormals(AbcGeom::ON3fGeomParam::Sample(
        AbcGeom::N3fArraySample(normals, record.indexCount), AbcGeom::kFacevaryingScope));
    schema.set(sample);
}

}  // namespace qrv
