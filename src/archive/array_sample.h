// How a mesh's sample, array by array, is handed to the archive library, by
// the archive stage and by the benchmark's library floor alike, which must
// hand the library the same samples.
#pragma once

#include <Alembic/AbcGeom/All.h>

#include "mesh_record/mesh_record.h"

namespace qrv {

// An array sample of type `Sample` (one of the archive library's typed array
// samples) that refers to `items` without copying them, or, for an empty
// view, the null sample by which the library repeats the previous sample of
// that array. (An array sample over no items, even with a null pointer, is a
// sample of zero items.)
template <class Sample, class T>
Sample arraySample(ArrayView<T> items) {
    if (items.empty()) {
        return Sample();
    }
    return Sample(items.data(), items.size());
}

// Sets `sample` as the next sample of `schema`: its positions and bounds,
// normals and, for the first sample, topology and UVs; an array left empty
// is repeated from the previous sample by the library.
inline void setMeshSample(Alembic::AbcGeom::OPolyMeshSchema& schema, const MeshSample& sample) {
    namespace AbcGeom = Alembic::AbcGeom;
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
