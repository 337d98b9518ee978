#include "sizing/memory_model.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <initializer_list>

#include "geometry/corner_normals.h"
#include "geometry/pose_transform.h"
#include "memory/array.h"

namespace qrv {

namespace model {

namespace {

std::uint64_t roundUp(std::uint64_t bytes, std::uint64_t step) {
    return (bytes + step - 1) / step * step;
}

template <class Bytes>
std::uint64_t sum(Bytes bytes, std::initializer_list<std::uint64_t> arrays) {
    std::uint64_t total = 0;
    for (const std::uint64_t array : arrays) {
        total += bytes(array);
    }
    return total;
}

// The bytes of each array of `mesh`'s record but its normals, in the order
// it holds them.
std::array<std::uint64_t, 5> recordArrays(const MeshRecordSizes& mesh) {
    const std::uint64_t v = mesh.vertexCount;
    const std::uint64_t f = mesh.faceCount;
    const std::uint64_t i = mesh.indexCount;
    return {kRestPointBytes * v, kFaceCountBytes * f, kFaceIndexBytes * i, kUvBytes * i,
            kMaterialIdBytes * f};
}

// The arrays of `mesh`'s record but its normals, and its material groups.
template <class Bytes>
std::uint64_t recordBytes(Bytes bytes, const MeshRecordSizes& mesh) {
    std::uint64_t total = 0;
    for (const std::uint64_t array : recordArrays(mesh)) {
        total += bytes(array);
    }
    return total + kBytesPerMaterialGroup * mesh.materialGroupCount + mesh.materialNameBytes;
}

// The arrays of `mesh`'s record but its normals that the allocator packs
// among its other blocks, on huge pages that they share: those counted at
// their bytes and a half. A larger one is counted in whole huge pages of
// its own.
template <class Bytes>
std::uint64_t recordSmallBytes(Bytes bytes, const MeshRecordSizes& mesh) {
    std::uint64_t total = 0;
    for (const std::uint64_t array : recordArrays(mesh)) {
        total += array < kWholeHugePagesFrom ? bytes(array) : 0;
    }
    return total;
}

// Whether the export of `mesh` leaves the block of its compared stretch
// behind: a mesh of several samples whose corners share their normals,
// which the model counts every mesh of several samples as.
bool leavesComparedStretch(const MeshRecordSizes& mesh) {
    return mesh.sampleCount > 1 && mesh.indexCount > 1;
}

// The points and corners that a set of posed buffers holds.
struct PosedSizes {
    std::uint64_t points = 0;
    std::uint64_t corners = 0;
};

template <class Bytes>
std::uint64_t posedBytes(Bytes bytes, const PosedSizes& set) {
    return sum(bytes, {kPosedPointBytes * set.points, kPosedNormalBytes * set.corners});
}

// Whether the export may pose the mesh's samples on its second thread:
// several samples of a mesh large enough.
bool mayPoseOnSecondThread(const MeshRecordSizes& mesh) {
    return mesh.sampleCount > 1 &&
           std::uint64_t{mesh.vertexCount} + mesh.indexCount >= kSecondProcessorMinimumItems;
}

// The block that the allocator gives for `bytes`: its size classes are
// spaced four to a doubling (16 bytes apart up to 128).
std::uint64_t sizeClass(std::uint64_t bytes) {
    if (bytes <= 128) {
        return roundUp(std::max<std::uint64_t>(bytes, 1), 16);
    }
    std::uint64_t group = 128;
    while (group * 2 < bytes) {
        group *= 2;
    }
    return roundUp(bytes, group / 4);
}

// A name of `nameBytes` in memory, or with the address-space coefficients
// where `addressSpace`.
double nameTerm(std::uint64_t nameBytes, bool addressSpace) {
    if (nameBytes <= kShortNameBytes) {
        return 0;
    }
    const double bytes = static_cast<double>(nameBytes);
    if (nameBytes >= kLongestNameFrom) {
        return bytes * (addressSpace ? kAddressSpacePerLongestNameByte : kBytesPerLongestNameByte);
    }
    if (nameBytes >= kLongNameFrom) {
        return bytes * (addressSpace ? kAddressSpacePerLongNameByte : kBytesPerLongNameByte);
    }
    if (addressSpace) {
        return bytes * kAddressSpacePerNameByte;
    }
    // the strings keep a terminating zero byte
    return static_cast<double>(kNameCopies * sizeClass(nameBytes + 1) + kBytesPerName) +
           kCloseBytesPerNameByte * bytes;
}

// The names' term, of memory or of address space.
std::uint64_t namesTerm(const CacheSurvey& survey, bool addressSpace) {
    double bytes = 0;
    bool long_ = false;
    for (const SurveyedMesh& mesh : survey.meshes) {
        bytes += nameTerm(mesh.sizes.nameBytes, addressSpace);
        long_ = long_ || mesh.sizes.nameBytes >= kLongNameFrom;
    }
    return static_cast<std::uint64_t>(std::ceil(bytes)) + (long_ ? kLongNamesBytes : 0);
}

// The two sets of posed buffers as the meshes before have grown them: the
// first, which every sample posed in line goes into, and the second, which
// the second thread poses a mesh's first sample into (and the samples after
// it that are posed in line, as long as no other sample is posed there).
struct PosedSets {
    PosedSizes first;
    PosedSizes second;
};

// Which sets a mesh grows to its size.
struct Grows {
    bool first = false;
    bool second = false;
};

PosedSets grown(const PosedSets& sets, Grows grows, const MeshRecordSizes& mesh) {
    const auto grow = [&mesh](const PosedSizes& set) {
        return PosedSizes{std::max<std::uint64_t>(set.points, mesh.vertexCount),
                          std::max<std::uint64_t>(set.corners, mesh.indexCount)};
    };
    return {grows.first ? grow(sets.first) : sets.first,
            grows.second ? grow(sets.second) : sets.second};
}

// The arrays of `mesh` while it is written, each counted by `bytes`, beside
// the posed buffers that the meshes before it left (`before`): while its
// corner normals are made, the record's normals, a first corner for every
// point, the map and the distinct normals; then, once the posed buffers have
// grown to it (the sets that `grows` says), the map, the distinct normals with
// their posed copies and the compared stretch instead of the record's
// normals. A mesh of one sample poses its normals as the record has them.
//
// Where a mesh before it left its compared stretch (`cut`), the allocator
// keeps that block, in its thread cache, where that mesh's arrays had room
// around it, and hands the same block to every mesh after: it cuts the room
// that the meshes before leave, so the record of this mesh may need room of
// its own. Its arrays that the allocator packs among its blocks count once
// more.
template <class Bytes>
std::uint64_t meshArrays(Bytes bytes, const MeshRecordSizes& mesh, const PosedSets& before,
                         Grows grows, bool cut) {
    const std::uint64_t v = mesh.vertexCount;
    const std::uint64_t i = mesh.indexCount;
    const std::uint64_t record =
        recordBytes(bytes, mesh) + (cut ? recordSmallBytes(bytes, mesh) : 0);
    const std::uint64_t normals = bytes(kNormalBytes * i);
    const PosedSets after = grown(before, grows, mesh);
    const std::uint64_t posed = posedBytes(bytes, after.first) + posedBytes(bytes, after.second);
    if (mesh.sampleCount < 2) {
        return record + normals + posed;
    }
    const std::uint64_t making =
        record + normals +
        sum(bytes, {kCornerMapBytes * v, kCornerMapBytes * i, kNormalBytes * v}) +
        posedBytes(bytes, before.first) + posedBytes(bytes, before.second);
    const std::uint64_t stretch =
        kComparedNormalBytes * std::min<std::uint64_t>(v, kComparedStretch);
    const std::uint64_t posing =
        record +
        sum(bytes, {kCornerMapBytes * i, kNormalBytes * v, kPosedNormalBytes * v, stretch}) + posed;
    return std::max(making, posing);
}

}  // namespace

std::uint64_t residentBytes(std::uint64_t bytes) {
    return bytes >= kWholeHugePagesFrom ? roundUp(bytes, kHugePageBytes)
                                        : bytes * (100 + kSmallBlockPercent) / 100;
}

// The program maps its large arrays in whole huge pages; the allocator maps
// the rest in steps that it keeps.
std::uint64_t mappedBytes(std::uint64_t bytes) {
    return bytes >= kLargeArrayBytes ? roundUp(bytes, kHugePageBytes) : bytes;
}

std::uint64_t meshBytes(const MeshRecordSizes& mesh, std::uint32_t posedSets) {
    return meshArrays(residentBytes, mesh, PosedSets{}, Grows{true, posedSets > 1}, false);
}

std::uint64_t nameBytes(const CacheSurvey& survey) { return namesTerm(survey, false); }

std::size_t largestMesh(const CacheSurvey& survey) {
    std::size_t largest = 0;
    std::uint64_t largestBytes = 0;
    for (std::size_t m = 0; m < survey.meshes.size(); ++m) {
        const std::uint64_t bytes = meshBytes(survey.meshes[m].sizes, 1);
        if (bytes > largestBytes) {
            largest = m;
            largestBytes = bytes;
        }
    }
    return largest;
}

}  // namespace model

ExportNeed exportNeed(const CacheSurvey& survey, std::uint32_t processors) {
    using namespace model;
    // Meshes are written one at a time, in file order; the posed buffers grow
    // to the most points and corners of the meshes so far, and keep them. A
    // mesh posed in line throughout grows the first set. The second thread,
    // where it may pose a mesh, poses its first sample into the second set,
    // and the samples after it go there too unless the thread poses one of
    // them, which then goes into the first: it grows the second set, and the
    // first where more than one sample turns (the thread poses no sample
    // that only moves). Both sets are mapped for such a mesh all the same.
    std::uint64_t residentMeshes = 0;
    std::uint64_t mappedMeshes = 0;
    PosedSets posed;
    PosedSets mapped;
    bool largeArrays = false;
    bool cut = false;  // whether a mesh before left its compared stretch
    for (const SurveyedMesh& mesh : survey.meshes) {
        // the largest arrays of a mesh are its normals and its rest points
        largeArrays = largeArrays || kNormalBytes * mesh.sizes.indexCount >= kLargeArrayBytes ||
                      kRestPointBytes * mesh.sizes.vertexCount >= kLargeArrayBytes;
        const bool second = processors > 1 && mayPoseOnSecondThread(mesh.sizes);
        const Grows posedGrows{!second || mesh.turningSamples > 1, second};
        const Grows mappedGrows{true, second};
        residentMeshes = std::max(
            residentMeshes, meshArrays(model::residentBytes, mesh.sizes, posed, posedGrows, cut));
        mappedMeshes = std::max(
            mappedMeshes, meshArrays(model::mappedBytes, mesh.sizes, mapped, mappedGrows, cut));
        cut = cut || leavesComparedStretch(mesh.sizes);
        posed = grown(posed, posedGrows, mesh.sizes);
        mapped = grown(mapped, mappedGrows, mesh.sizes);
    }
    const std::uint64_t bookkeeping = kBytesPerMesh * survey.header.meshCount +
                                      kBytesPerTurningSample * survey.turningSamples +
                                      kBytesPerMovingSample * survey.movingSamples;
    ExportNeed need;
    need.peakResident = kProgramBytes + residentMeshes + bookkeeping + nameBytes(survey);
    need.memoryLimit = need.peakResident +
                       std::max(kLimitMarginBytes, need.peakResident * kLimitMarginPercent / 100);
    need.addressSpace = kProgramAddressSpace + (largeArrays ? kLargeArraysAddressSpace : 0) +
                        mappedMeshes + bookkeeping + namesTerm(survey, true);
    return need;
}

}  // namespace qrv
