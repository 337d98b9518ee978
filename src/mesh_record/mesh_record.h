// What passes between the stages of an export: the mesh record that the cache
// reader fills, the pose matrix of one sample, and the mesh sample that goes
// to the archive writer. Plain data; the stages do the work.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <Imath/ImathBox.h>
#include <Imath/ImathMatrix.h>
#include <Imath/ImathVec.h>

#include "memory/array.h"

namespace qrv {

// axisMode 2 keeps the cache's axes; 1 turns its z-up axes into y-up ones,
// mapping (x, y, z) to (x, z, -y).
inline constexpr std::uint32_t kAxisModeYUp = 1;
inline constexpr std::uint32_t kAxisModeKeep = 2;

// The first `size` items of an array that the caller keeps alive: what a stage
// reads without owning it.
template <class T>
class ArrayView {
public:
    ArrayView() = default;
    ArrayView(const T* data, std::size_t size) : data_(data), size_(size) {}
    template <class Allocator>
    // implicit: a view of the whole array
    ArrayView(const std::vector<T, Allocator>& items)  // NOLINT(google-explicit-constructor)
        : data_(items.data()), size_(items.size()) {}

    const T* data() const { return data_; }
    std::size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }
    const T& operator[](std::size_t i) const { return data_[i]; }
    const T* begin() const { return data_; }
    const T* end() const { return data_ + size_; }

private:
    const T* data_ = nullptr;
    std::size_t size_ = 0;
};

// What a mesh's object is made of: its name and material groups.
struct MeshObjectFields {
    std::string name;
    std::uint32_t materialGroupCount = 0;
    std::vector<std::string> materialNames;  // one per group
    Array<std::uint32_t> faceMaterialIds;    // one per face
};

// What a mesh's samples are made of: its rest pose, topology, UVs and
// normals, and how many samples pose them.
struct MeshGeometry {
    std::uint32_t vertexCount = 0;
    std::uint32_t faceCount = 0;
    std::uint32_t indexCount = 0;
    Array<Imath::V3d> restPositions;  // vertexCount points
    Array<std::int32_t> faceCounts;   // faceCount entries
    Array<std::int32_t> faceIndices;  // indexCount entries
    Array<Imath::V2f> uvs;            // one (u, v) per corner
    Array<Imath::V3f> normals;        // one normal per corner
    std::uint32_t sampleCount = 0;
};

// One mesh of the cache, read up to and including its sampleCount; the poses
// that follow are read one at a time. Every field of the record is in one of
// its two parts, and nowhere else: the object's part goes to the archive for
// the mesh's object, the geometry moves on into the mesh's samples.
struct MeshRecord : MeshObjectFields, MeshGeometry {
    const MeshObjectFields& object() const { return *this; }
    MeshGeometry& geometry() { return *this; }
};

// Sixteen float64 m0 ... m15 in stored order: a 4x4 matrix row by row for row
// vectors, so element (i, j) is m(4i + j) and the translation is m12, m13,
// m14. Only the linear block and the translation take part in posing.
using PoseMatrix = Imath::M44d;

static_assert(sizeof(PoseMatrix) == 16 * sizeof(double),
              "a pose is read as sixteen float64 straight into the matrix");

// What a mesh's first sample carries beyond the others: its topology and UVs,
// which never change within a mesh.
struct FirstSampleArrays {
    ArrayView<std::int32_t> faceIndices;  // indexCount point indices
    ArrayView<std::int32_t> faceCounts;   // faceCount corner counts
    ArrayView<Imath::V2f> uvs;            // one (u, v) per corner

    static FirstSampleArrays of(const MeshGeometry& geometry) {
        return {geometry.faceIndices, geometry.faceCounts, geometry.uvs};
    }
};

// One sample of a mesh as the archive writer gets it: the posed points and
// corner normals, the bounds of the points exactly as the archive library
// would derive them and, on a mesh's first sample only, the arrays that the
// first sample alone carries. The first sample carries every array. After it,
// what did not change since the previous sample is left empty: the points
// (and with them the bounds) when the pose repeats, the normals when only the
// translation changed; the archive library repeats the previous sample's.
// Normals never come without points: the library would take such a sample as
// a partial one. The arrays belong to whoever made the sample and stay
// unchanged until it has been written.
struct MeshSample {
    ArrayView<Imath::V3f> positions;  // vertexCount points, or empty: as before
    ArrayView<Imath::V3f> normals;    // indexCount normals, one per corner, or empty: as before
    Imath::Box3d bounds;
    std::optional<FirstSampleArrays> first;  // a mesh's first sample's, and only its

    // Whether the sample keeps the rule above.
    bool wellFormed() const {
        const bool topology = !first || (!first->faceIndices.empty() &&
                                         !first->faceCounts.empty() && !first->uvs.empty());
        const bool whole = !first || (!positions.empty() && !normals.empty());
        return topology && whole && (normals.empty() || !positions.empty());
    }
};

}  // namespace qrv
