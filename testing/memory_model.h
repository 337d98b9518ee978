// The memory model of an export, whose terms doc/memory.md states: the
// benchmark compares the peaks it measures with it, and scripts/check-docs.sh
// fails when doc/memory.md, the README's example shot, the manual page or the
// Slurm job script's request disagree with it (through qrv_memory_model).
#pragma once

#include <cstdint>
#include <string>

namespace qrv::model {

// The largest mesh's record: a rest point in float64 (24 bytes), a face's
// corner count and material (4 + 4), a corner's point index, UV and normal
// (4 + 8 + 12).
inline constexpr std::uint64_t kRecordBytesPerPoint = 24;
inline constexpr std::uint64_t kRecordBytesPerFace = 8;
inline constexpr std::uint64_t kRecordBytesPerCorner = 24;
// One set of posed buffers: a posed point (12 bytes) a point and a posed
// normal (12) a corner. The second posing thread needs a second set.
inline constexpr std::uint64_t kPosedBytesPerPoint = 12;
inline constexpr std::uint64_t kPosedBytesPerCorner = 12;

// Bytes a point, a face and a corner of the largest mesh with `posedSets` sets
// of posed buffers (1 on one processor, 2 with the second posing thread).
struct MeshTerms {
    std::uint64_t point;
    std::uint64_t face;
    std::uint64_t corner;
};
constexpr MeshTerms meshTerms(std::uint64_t posedSets) {
    return {kRecordBytesPerPoint + posedSets * kPosedBytesPerPoint, kRecordBytesPerFace,
            kRecordBytesPerCorner + posedSets * kPosedBytesPerCorner};
}

// Measured, as doc/memory.md says: a material group of the mesh
// being written, the archive library's bookkeeping per mesh sample (every
// sample new positions and normals, or new positions only), and the program
// itself (with the address space it holds, under an address-space limit).
inline constexpr std::uint64_t kBytesPerMaterialGroup = 6000;
inline constexpr std::uint64_t kBytesPerTurningSample = 130;
inline constexpr std::uint64_t kBytesPerMovingSample = 80;
inline constexpr std::uint64_t kProgramBytes = 20000000;
inline constexpr std::uint64_t kProgramAddressSpace = 60000000;

// The largest mesh's bytes as doc/memory.md writes them: "48V + 8F + 48I".
inline std::string meshFormula(std::uint64_t posedSets) {
    const MeshTerms terms = meshTerms(posedSets);
    return std::to_string(terms.point) + "V + " + std::to_string(terms.face) + "F + " +
           std::to_string(terms.corner) + "I";
}

// The largest mesh (V points, F faces, I corners, G material groups) with
// `posedSets` sets of posed buffers.
constexpr double largestMeshBytes(double points, double faces, double corners, double groups,
                                  std::uint64_t posedSets) {
    const MeshTerms terms = meshTerms(posedSets);
    return static_cast<double>(terms.point) * points + static_cast<double>(terms.face) * faces +
           static_cast<double>(terms.corner) * corners +
           static_cast<double>(kBytesPerMaterialGroup) * groups;
}

}  // namespace qrv::model
