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

#include "memory/array.h"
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

// A mesh's faces by material group, ascending within each group, gathered
// with one counting pass. Faces whose id is no group number are in none.
class FaceGroups {
public:
    FaceGroups(ArrayView<std::uint32_t> faceMaterialIds, std::uint32_t groupCount);

    std::uint32_t groupCount() const { return static_cast<std::uint32_t>(offsets_.size() - 1); }
    ArrayView<std::int32_t> faces(std::uint32_t k) const {
        return ArrayView<std::int32_t>(faces_.data() + offsets_[k], offsets_[k + 1] - offsets_[k]);
    }

private:
    // group k: faces_[offsets_[k]] .. faces_[offsets_[k + 1] - 1]
    std::vector<std::uint32_t> offsets_;
    Array<std::int32_t> faces_;
};

// The mesh's object under the top object, on the frame-rate sampling.
Alembic::AbcGeom::OPolyMesh createMesh(FloorArchive& archive, const std::string& name);

// Group k's face set "material_k", with the group's faces, and the user
// property "material_k_name", holding `materialNames[k]`, for every group in
// order.
void writeFaceSets(Alembic::AbcGeom::OPolyMeshSchema& schema, const FaceGroups& groups,
                   const std::vector<std::string>& materialNames);

// Hands one sample to the library, with `sample.bounds` as its self bounds
// where it has positions. An empty array is left out, and the library repeats
// the previous sample's.
void writeSample(Alembic::AbcGeom::OPolyMeshSchema& schema, const MeshSample& sample);

}  // namespace qrv::floor
