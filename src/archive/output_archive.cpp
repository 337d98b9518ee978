#include "archive/output_archive.h"

#include <cassert>

#include <Alembic/AbcGeom/All.h>

#include "archive/detail/archive_file.h"
#include "archive/detail/library_archive.h"
#include "archive/detail/material_face_sets.h"
#include "archive/detail/mesh_sample.h"

namespace qrv {

// The file first: the library's parts write into it until they are released.
struct OutputArchive::Parts {
    Parts(const std::string& path, std::uint32_t fps) : file(path), library(file.stream(), fps) {}

    ArchiveFile file;
    LibraryArchive library;
};

struct MeshWriter::Object {
    Alembic::AbcGeom::OPolyMesh mesh;
    bool written = false;  // whether the first sample has been written
};

OutputArchive::OutputArchive(const std::string& path, std::uint32_t fps)
    : parts_(std::make_unique<Parts>(path, fps)) {}

OutputArchive::~OutputArchive() = default;

MeshWriter OutputArchive::addMesh(const MeshRecord& record) {
    auto object = std::make_unique<MeshWriter::Object>(MeshWriter::Object{
        createMeshObject(parts_->library.top(), record.name, parts_->library.poseSamplingIndex())});
    writeMaterialFaceSets(object->mesh.getSchema(),
                          MaterialGroups(record.faceMaterialIds, record.materialGroupCount),
                          record.materialNames);
    return MeshWriter(std::move(object));
}

void OutputArchive::throwIfWriteFailed() const { parts_->file.throwIfFailed(); }

void OutputArchive::close() {
    parts_->library.release();
    parts_->file.close();
}

MeshWriter::MeshWriter(std::unique_ptr<Object> object) : object_(std::move(object)) {}

MeshWriter::MeshWriter(MeshWriter&& other) noexcept = default;

MeshWriter::~MeshWriter() = default;

void MeshWriter::writeSample(const MeshSample& sample) {
    // the first sample carries every array, later ones no topology and no UVs
    assert(object_->written ? sample.faceIndices.empty() && sample.uvs.empty()
                            : !sample.positions.empty() && !sample.normals.empty() &&
                                  !sample.faceIndices.empty() && !sample.faceCounts.empty() &&
                                  !sample.uvs.empty());
    object_->written = true;
    writeMeshSample(object_->mesh.getSchema(), sample.positions, sample.faceIndices,
                    sample.faceCounts, sample.uvs, sample.normals, sample.bounds);
}

}  // namespace qrv
