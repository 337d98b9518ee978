// The output archive of one export: an Ogawa archive at the output path, with
// the frame-rate time sampling, the archive-level properties "qrv_writer" and
// "qrv_units", and one PolyMesh object per cache mesh directly under the top
// object. The archive library stays behind this header.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "mesh_record/mesh_record.h"

namespace qrv {

class MeshWriter;

class OutputArchive {
public:
    // Creates the file (the first write of an export): "Could not create
    // output archive "PATH": REASON", or "Output archive is being written by
    // another export" when another export holds it. Then registers the
    // sampling of 1/fps seconds per sample starting at 0 and writes the two
    // properties.
    OutputArchive(const std::string& path, std::uint32_t fps);
    // Releases what close() releases, in the same order, and closes the file
    // without a word: the path taken while a failure is on its way out. Every
    // MeshWriter must be gone before.
    ~OutputArchive();
    OutputArchive(const OutputArchive&) = delete;
    OutputArchive& operator=(const OutputArchive&) = delete;

    // Creates the mesh's PolyMesh object, named as in the record and on the
    // frame-rate sampling, with its material face sets: group k becomes the
    // face set "material_k" listing the group's faces in ascending order, and
    // the user property "material_k_name" holds the group's name. Keeps
    // nothing of `mesh`.
    MeshWriter addMesh(const MeshObjectFields& mesh);

    // Throws "Could not write output archive "PATH": REASON" once a write
    // has failed, so a full disk ends the export when it happens.
    void throwIfWriteFailed() const;

    // Completes the archive and closes its file; throws as throwIfWriteFailed
    // when any byte could not be written. Every MeshWriter must be gone
    // before: the archive's last bytes are written when the library's last
    // handle on it goes.
    void close();

private:
    struct Parts;
    std::unique_ptr<Parts> parts_;
};

// One mesh's object in the archive, open until the writer goes.
class MeshWriter {
public:
    MeshWriter(MeshWriter&& other) noexcept;
    MeshWriter& operator=(MeshWriter&&) = delete;
    MeshWriter(const MeshWriter&) = delete;
    MeshWriter& operator=(const MeshWriter&) = delete;
    // Releases the object with its face sets.
    ~MeshWriter();

    // Hands the next sample to the archive library (writeMeshSample): posed
    // positions, posed normals as facevarying "N", the self bounds as given
    // and, with the first sample, face indices, face counts and UVs
    // (facevarying "uv"). The archive holds the same bytes as when every
    // sample is handed over whole.
    void writeSample(const MeshSample& sample);

private:
    friend class OutputArchive;
    struct Object;
    explicit MeshWriter(std::unique_ptr<Object> object);

    std::unique_ptr<Object> object_;
};

}  // namespace qrv
