#include "archive/output_archive.h"

#include <Alembic/AbcGeom/All.h>

#include "archive/archive_file.h"
#include "archive/detail/library_archive.h"
#include "archive/detail/library_writer.h"
#include "archive/detail/material_face_sets.h"
#include "archive/detail/mesh_object.h"

namespace qrv {

// The file first: the library's parts write into it until they are released.
struct OutputArchive::Parts {
    Parts(const std::string& path, std::uint32_t fps) : file(path), library(file.stream(), fps) {}

    ArchiveFile file;
    LibraryArchive library;
};

struct MeshWriter::Object {
    LibraryWriter<Alembic::AbcGeom::OPolyMesh> mesh;
};

OutputArchive::OutputArchive(const std::string& path, std::uint32_t fps)
    : parts_(std::make_unique<Parts>(path, fps)) {}

OutputArchive::~OutputArchive() = default;

MeshWriter OutputArchive::addMesh(const MeshObjectFields& mesh) {
    // closing the archive writes the object's header, name and all: room for
    // that first, so that an object that the close could not take is never
    // made
    parts_->library.holdRoomToClose(mesh.name);
    // the writer holds the object from the start: on the way out of a
    // failure, it releases the object with its face sets as it does at the end
    MeshWriter writer(std::make_unique<MeshWriter::Object>());
    LibraryWriter<Alembic::AbcGeom::OPolyMesh>& object = writer.object_->mesh;
    object.make([&] {
        return createMeshObject(parts_->library.top(), mesh.name,
                                parts_->library.poseSamplingIndex());
    });
    writeMaterialFaceSets(object->getSchema(),
                          MaterialGroups(mesh.faceMaterialIds, mesh.materialGroupCount),
                          mesh.materialNames);
    return writer;
}

void OutputArchive::throwIfWriteFailed() const { parts_->file.throwIfFailed(); }

void OutputArchive::close() {
    parts_->library.release();
    parts_->file.close();
}

MeshWriter::MeshWriter(std::unique_ptr<Object> object) : object_(std::move(object)) {}

MeshWriter::MeshWriter(MeshWriter&& other) noexcept = default;

// The object's writers write their headers as they go.
MeshWriter::~MeshWriter() = default;

void MeshWriter::writeSample(const MeshSample& sample) {
    const auto write = [&](Alembic::AbcGeom::OPolyMesh& mesh) {
        writeMeshSample(mesh.getSchema(), sample);
    };
    if (sample.first) {
        // the library creates the UV and normal properties with the first
        // sample
        callCreatingWriters([&] { write(*object_->mesh); });
    } else {
        object_->mesh.write(write);
    }
}

}  // namespace qrv
