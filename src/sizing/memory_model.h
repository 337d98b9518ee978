// The memory model of an export: what an export of a cache needs, from what
// the cache holds (CacheSurvey). qrv_cache_info prints it for each cache; the
// benchmark compares the peaks it measures with it and fails when they drift
// apart; scripts/check-docs.sh fails when the documentation's figures, or the
// Slurm job script's request, disagree with it (through qrv_memory_model).
#pragma once

#include <cstdint>
#include <string>

#include "sizing/cache_survey.h"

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

// Measured, as the documentation's memory model says: a material group of the
// mesh being written, the archive library's bookkeeping per mesh sample
// (every sample new positions and normals, or new positions only) and per
// mesh, a byte of a mesh's name (kept until the archive closes, and written
// into one buffer by the close), and the program itself (with the address
// space it holds, under an address-space limit).
inline constexpr std::uint64_t kBytesPerMaterialGroup = 6000;
inline constexpr std::uint64_t kBytesPerTurningSample = 130;
inline constexpr std::uint64_t kBytesPerMovingSample = 80;
inline constexpr std::uint64_t kBytesPerMesh = 1000;
inline constexpr std::uint64_t kBytesPerNameByte = 5;
inline constexpr std::uint64_t kAddressSpacePerNameByte = 11;
inline constexpr std::uint64_t kProgramBytes = 20000000;
inline constexpr std::uint64_t kProgramAddressSpace = 60000000;

// What a memory limit (a memory cgroup's) needs above the peak: the program
// keeps its own memory that far below the limit.
inline constexpr std::uint64_t kLimitMarginBytes = std::uint64_t{8} << 20;
inline constexpr std::uint64_t kLimitMarginPercent = 5;

// The largest mesh's bytes as the documentation writes them: "48V + 8F + 48I".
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

// A mesh's record with its material groups and their names, while the mesh is
// written.
constexpr std::uint64_t recordBytes(const MeshRecordSizes& mesh) {
    return kRecordBytesPerPoint * mesh.vertexCount + kRecordBytesPerFace * mesh.faceCount +
           kRecordBytesPerCorner * mesh.indexCount +
           kBytesPerMaterialGroup * mesh.materialGroupCount + mesh.materialNameBytes;
}

}  // namespace qrv::model

namespace qrv {

// What an export needs, in bytes: its peak resident memory, the memory limit
// (a memory cgroup's) under which it completes, and the address-space limit
// (`ulimit -v`) under which it completes.
struct ExportNeed {
    std::uint64_t peakResident = 0;
    std::uint64_t memoryLimit = 0;
    std::uint64_t addressSpace = 0;
};

// What the export of the surveyed cache needs by the model, on one processor
// (`processors` 1) or with the second posing thread (2). An upper bound.
ExportNeed exportNeed(const CacheSurvey& survey, std::uint32_t processors);

}  // namespace qrv
