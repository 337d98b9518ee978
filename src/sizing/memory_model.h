// The memory model of an export: what an export of a cache needs, from what
// the cache holds (CacheSurvey), term by term as doc/memory.md states them.
// qrv_cache_info prints it for each cache; the benchmark compares the peaks
// and address-space limits it measures with it, and fails when they drift
// apart; scripts/check-docs.sh fails when the documentation's figures, or the
// Slurm job script's request, disagree with it (through qrv_memory_model).
#pragma once

#include <cstddef>
#include <cstdint>

#include "sizing/cache_survey.h"

namespace qrv::model {

// The arrays of a mesh while it is written: its record (a rest point in
// float64, a face's corner count and material, a corner's point index, UV and
// normal), the corner normals that the export poses once where corners share
// them (a map from corners to distinct normals, and the distinct normals and
// their posed copies, counted as one a point, as a smooth mesh has them), and
// a set of posed buffers (a posed point and a posed normal a corner), two sets
// where a second thread poses; and the stretch of distinct normals posed
// aside to be compared with the previous sample's (a normal each, up to
// kComparedStretch of them). Bytes per item of each array.
inline constexpr std::uint64_t kRestPointBytes = 24;
inline constexpr std::uint64_t kFaceCountBytes = 4;
inline constexpr std::uint64_t kFaceIndexBytes = 4;
inline constexpr std::uint64_t kUvBytes = 8;
inline constexpr std::uint64_t kNormalBytes = 12;
inline constexpr std::uint64_t kMaterialIdBytes = 4;
inline constexpr std::uint64_t kCornerMapBytes = 4;
inline constexpr std::uint64_t kPosedPointBytes = 12;
inline constexpr std::uint64_t kPosedNormalBytes = 12;
inline constexpr std::uint64_t kComparedNormalBytes = 12;

// Resident memory of one array (or block) of `bytes`: from 768 KiB on, whole
// huge pages of 2 MiB, on which the program maps its large arrays and the
// allocator places its large blocks; below, the block and what the
// allocator's size classes and partly used pages add to it.
inline constexpr std::uint64_t kHugePageBytes = std::uint64_t{2} << 20;
inline constexpr std::uint64_t kWholeHugePagesFrom = std::uint64_t{768} << 10;
inline constexpr std::uint64_t kSmallBlockPercent = 50;

// Measured, as doc/memory.md says: a material group of the mesh being
// written; the archive library's bookkeeping per mesh and per mesh sample
// (new positions and normals, or new positions only), kept until the archive
// closes; and a mesh's name until the archive closes and in the buffer that
// its close writes the names into. A name of up to 15 bytes lives inside the
// library's strings; a longer one takes three blocks of the allocator's size
// class above it (the library's copies), its bytes again in the close's
// buffer, and a little more; one of 4 KiB and more, whose copies are large
// blocks that take huge pages of their own, so much a byte, more again from
// 1 MiB on, and once for the cache a few MiB more.
inline constexpr std::uint64_t kBytesPerMaterialGroup = 6700;
inline constexpr std::uint64_t kBytesPerMesh = 720;
inline constexpr std::uint64_t kBytesPerTurningSample = 130;
inline constexpr std::uint64_t kBytesPerMovingSample = 85;
inline constexpr std::uint64_t kShortNameBytes = 15;
inline constexpr std::uint64_t kNameCopies = 3;
inline constexpr double kCloseBytesPerNameByte = 2.5;
inline constexpr std::uint64_t kBytesPerName = 250;
inline constexpr std::uint64_t kLongNameFrom = 4096;
inline constexpr std::uint64_t kLongestNameFrom = 1048576;
inline constexpr double kBytesPerLongNameByte = 8.5;
inline constexpr double kBytesPerLongestNameByte = 11.2;
inline constexpr std::uint64_t kLongNamesBytes = std::uint64_t{6} << 20;
inline constexpr std::uint64_t kProgramBytes = 13400000;

// Under an address-space limit: the program, its libraries, its reserve and
// the allocator's first mappings, where the system places them (which moves
// from run to run: doc/memory.md); what a mesh's arrays of 2 MiB and more add
// (each is mapped with a huge page to spare, for its alignment, and the
// allocator's own mappings grow beside them); a byte of a mesh's name (with
// the room the export holds back for the close's buffer). The arrays count as
// mapped, the second set of posed buffers wherever a second thread may pose.
inline constexpr std::uint64_t kProgramAddressSpace = 52400000;
inline constexpr std::uint64_t kLargeArraysAddressSpace = 7900000;
inline constexpr double kAddressSpacePerNameByte = 11.5;
inline constexpr double kAddressSpacePerLongNameByte = 13;
inline constexpr double kAddressSpacePerLongestNameByte = 15;

// What a memory limit (a memory cgroup's) needs above the peak: the program
// keeps its own memory that far below the limit.
inline constexpr std::uint64_t kLimitMarginBytes = std::uint64_t{8} << 20;
inline constexpr std::uint64_t kLimitMarginPercent = 5;

// The resident bytes of one array (or block) of `bytes` as the model counts
// them, and the address space that it maps.
std::uint64_t residentBytes(std::uint64_t bytes);
std::uint64_t mappedBytes(std::uint64_t bytes);

// The resident bytes of the arrays of `mesh` while it is written (with
// `posedSets` sets of posed buffers of its size) in an export of it alone.
std::uint64_t meshBytes(const MeshRecordSizes& mesh, std::uint32_t posedSets);

// The bytes the names of a cache take, by the survey's meshes.
std::uint64_t nameBytes(const CacheSurvey& survey);

// The mesh whose arrays and material groups take the most memory, the first
// of them where several do: its place in the cache, from 0.
std::size_t largestMesh(const CacheSurvey& survey);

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
