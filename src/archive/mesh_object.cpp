#include "archive/detail/mesh_object.h"

#include <cassert>

#include "archive/array_sample.h"

namespace qrv {

namespace AbcGeom = Alembic::AbcGeom;

AbcGeom::OPolyMesh createMeshObject(const Alembic::Abc::OObject& top, const std::string& name,
                                    std::uint32_t poseSamplingIndex) {
    return AbcGeom::OPolyMesh(top, name, poseSamplingIndex);
}

void writeMeshSample(AbcGeom::OPolyMeshSchema& schema, const MeshSample& sample) {
    assert(sample.wellFormed());
    setMeshSample(schema, sample);
}

}  // namespace qrv
