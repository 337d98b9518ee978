/*
 * Creates a mesh's PolyMesh object under a given parent and fills its schema one sample per call,
 * so the object has to exist before writeMeshSample gets its schema.
 */
#include "archive/detail/mesh_object.h"

#include <cassert>

#include "archive/array_sample.h"

namespace qrv {

namespace AbcGeom = Alembic::AbcGeom;

AbcGeom::OPolyMesh createMeshObject(const Alembic::Abc::OObject& top, const std::string& name,
                                    std::uint32_t poseSamplingIndex) {
    // Alembic takes a bare integer here as a time sampling index, so it must be one the same
    // archive already holds.
    return AbcGeom::OPolyMesh(top, name, poseSamplingIndex);
}

void writeMeshSample(AbcGeom::OPolyMeshSchema& schema, const MeshSample& sample) {
    // Gone in NDEBUG builds, so callers must keep the sample well formed themselves.
    assert(sample.wellFormed());
    const FirstSampleArrays first = sample.first.value_or(FirstSampleArrays());
    AbcGeom::OPolyMeshSchema::Sample out(arraySample<AbcGeom::P3fArraySample>(sample.positions),
                                         arraySample<AbcGeom::Int32ArraySample>(first.faceIndices),
                                         arraySample<AbcGeom::Int32ArraySample>(first.faceCounts));
    // without positions the bounds stay empty, and the library repeats them
    if (!sample.positions.empty()) {
        out.setSelfBounds(sample.bounds);
    }
    if (!first.uvs.empty()) {
        // Facevarying means one value per face corner: a quad and a triangle take 7 UVs.
        out.setUVs(AbcGeom::OV2fGeomParam::Sample(arraySample<AbcGeom::V2fArraySample>(first.uvs),
                                                  AbcGeom::kFacevaryingScope));
    }
    if (!sample.normals.empty()) {
        out.setNormals(AbcGeom::ON3fGeomParam::Sample(
            arraySample<AbcGeom::N3fArraySample>(sample.normals), AbcGeom::kFacevaryingScope));
    }
    // Alembic's array samples point at the caller's memory, which must stay alive until this call
    // returns.
    schema.set(out);
}

}  // namespace qrv
