#include "archive/detail/mesh_object.h"

#include <cassert>

namespace qrv {

namespace AbcGeom = Alembic::AbcGeom;

AbcGeom::OPolyMesh createMeshObject(const Alembic::Abc::OObject& top, const std::string& name,
                                    std::uint32_t poseSamplingIndex) {
    return AbcGeom::OPolyMesh(top, name, poseSamplingIndex);
}

namespace {

// An array sample over `items`, or, for an empty view, the null sample by
// which the library repeats the previous sample of that array. (An array
// sample over no items, even with a null pointer, is a sample of zero items.)
template <class Sample, class T>
Sample arraySample(ArrayView<T> items) {
    if (items.empty()) {
        return Sample();
    }
    return Sample(items.data(), items.size());
}

}  // namespace

void writeMeshSample(AbcGeom::OPolyMeshSchema& schema, const MeshSample& sample) {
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
        out.setUVs(AbcGeom::OV2fGeomParam::Sample(arraySample<AbcGeom::V2fArraySample>(first.uvs),
                                                  AbcGeom::kFacevaryingScope));
    }
    if (!sample.normals.empty()) {
        out.setNormals(AbcGeom::ON3fGeomParam::Sample(
            arraySample<AbcGeom::N3fArraySample>(sample.normals), AbcGeom::kFacevaryingScope));
    }
    schema.set(out);
}

}  // namespace qrv
