#include "archive/output_archive.h"

#include <cassert>

#include <Alembic/AbcGeom/All.h>

#include "archive/detail/archive_file.h"
#include "archive/detail/library_archive.h"
#include "archive/detail/material_face_sets.h"
#include "archive/detail/mesh_sample.h"
#include "memory/memory.h"

namespace qrv {

// The file first: the library's parts write into it until they are released.
struct OutputArchive::Parts {
    Parts(const std::string& path, std::uint32_t fps) : file(path), library(file.stream(), fps) {}

    ArchiveFile file;
    LibraryArchive library;
};

// The object, and the record whose topology and UVs its samples carry.
struct MeshWriter::Object {
    Alembic::AbcGeom::OPolyMesh mesh;
    const MeshRecord& record;
    bool written = false;  // whether the first sample has been written
};

OutputArchive::OutputArchive(const std::string& path, std::uint32_t fps)
    : parts_(std::make_unique<Parts>(path, fps)) {}

OutputArchive::~OutputArchive() = default;

MeshWriter OutputArchive::addMesh(const MeshRecord& record) {
    // the writer first: on the way out of a failure, it releases the object
    // with its face sets as it does at the end
    MeshWriter writer(std::make_unique<MeshWriter::Object>(
        MeshWriter::Object{Alembic::AbcGeom::OPolyMesh(), record, false}));
    Alembic::AbcGeom::OPolyMesh& mesh = writer.object_->mesh;
    mesh =
        createMeshObject(parts_->library.top(), record.name, parts_->library.poseSamplingIndex());
    writeMaterialFaceSets(mesh.getSchema(),
                          MaterialGroups(record.faceMaterialIds, record.materialGroupCount),
                          record.materialNames);
    return writer;
}

void OutputArchive::throwIfWriteFailed() const { parts_->file.throwIfFailed(); }

void OutputArchive::close() {
    parts_->library.release();
    parts_->file.close();
}

MeshWriter::MeshWriter(std::unique_ptr<Object> object) : object_(std::move(object)) {}

MeshWriter::MeshWriter(MeshWriter&& other) noexcept = default;

MeshWriter::~MeshWriter() {
    // the object's writers write their headers as they go
    const WriterPoolScope pooled;
    object_.reset();
}

void MeshWriter::writeSample(const PosedSample& sample) {
    const MeshRecord& record = object_->record;
    if (!object_->written) {
        // the first sample carries every array, the topology and the UVs
        // only once: they never change within a mesh
        assert(!sample.positions.empty() && !sample.normals.empty());
        // the library creates the UV and normal properties with this sample
        const WriterPoolScope pooled;
        writeMeshSample(object_->mesh.getSchema(), sample.positions, record.faceIndices,
                        record.faceCounts, record.uvs, sample.normals, sample.bounds);
        object_->written = true;
        return;
    }
    writeMeshSample(object_->mesh.getSchema(), sample.positions, {}, {}, {}, sample.normals,
                    sample.bounds);
}

}  // namespace qrv
