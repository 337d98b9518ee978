// The archive that the export writes, written here with the archive library
// directly: the frame-rate sampling, the two archive-level properties, one
// PolyMesh per mesh with its material face sets, and its samples, through the
// same calls in the same order as the export, so that the bytes are the
// export's (the benchmark compares them after every shape's first run).
#pragma once

#include <cstdint>
#include <iosfwd>
#include <string>
#include <vector>

#include <Alembic/AbcGeom/All.h>

#include "archive/material_groups.h"
#include "mesh_record/mesh_record.h"

namespace qrv::floor {

class FloorArchive {
public:
    // An Ogawa archive written to `stream`.
    FloorArchive(std::ostream& stream, std::uint32_t fps);
    // An Ogawa archive written by the library's own file writer to `path`.
    FloorArchive(const std::string& path, std::uint32_t fps);
    ~FloorArchive() { release(); }
    FloorArchive(const FloorArchive&) = delete;
    FloorArchive& operator=(const FloorArchive&) = delete;

    Alembic::Abc::OObject top() { return archive_.getTop(); }
    // 0 at 1 FPS, where the frame-rate sampling is the archive's built-in
    // default, 1 otherwise.
    std::uint32_t poseSamplingIndex() const { return poseSamplingIndex_; }

    // Releases the two properties and then the archive, whose release writes
    // its last bytes. Every object under the archive must be gone before.
    void release();

private:
    // Registers the sampling of 1/fps seconds per sample starting at 0 and
    // writes the properties, in `archive`, whose handle this takes over.
    FloorArchive(Alembic::Abc::OArchive archive, std::uint32_t fps);

    Alembic::Abc::OArchive archive_;
    std::uint32_t poseSamplingIndex_ = 0;
    Alembic::Abc::OStringProperty writer_;
    Alembic::Abc::OStringProperty units_;
};

// The mesh's object under the top object, on the frame-rate sampling.
Alembic::AbcGeom::OPolyMesh createMesh(FloorArchive& archive, const std::string& name);

// Group k's face set "material_k", with the group's faces, and the user
// property "material_k_name", holding `materialNames[k]`, for every group in
// order.
void writeFaceSets(Alembic::AbcGeom::OPolyMeshSchema& schema, const MaterialGroups& groups,
                   const std::vector<std::string>& materialNames);

// Hands one sample to the library, with `sample.bounds` as its self bounds
// where it has positions. An empty array is left out, and the library repeats
// the previous sample's.
void writeSample(Alembic::AbcGeom::OPolyMeshSchema& schema, const MeshSample& sample);

}  // namespace qrv::floor
