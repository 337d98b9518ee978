// What a cache holds, as far as the memory an export needs goes: its header,
// its largest mesh, the bytes of its mesh names and what each mesh sample
// hands the archive. Found by reading the cache as the export does, with the
// export's tests and messages, without keeping its arrays: the reader skips
// over them, but for the face counts and indices, which it reads a block at a
// time for their tests. The poses are read, and classified as the export
// classifies them (sampleChange); they are not posed, so a cache whose poses
// give a point that is not finite passes here and fails the export.
#pragma once

#include <cstdint>
#include <iosfwd>

#include "cache/cache_reader.h"

namespace qrv {

struct CacheSurvey {
    CacheHeader header;
    // The mesh whose record with its material groups takes the most memory
    // (model::recordBytes), the first of them where several do: its place in
    // the cache, from 0, and its sizes.
    std::uint32_t largestMesh = 0;
    MeshRecordSizes largest;
    // The most points and corners of any mesh: the posed buffers grow to them.
    std::uint32_t mostPoints = 0;
    std::uint32_t mostCorners = 0;
    // The same of the meshes that need a second set of posed buffers on two
    // processors: those that the second thread poses (of
    // kSecondProcessorMinimumItems points and corners or more), where more
    // than one sample turns, so that both sets are posed into.
    std::uint32_t mostPointsPosedTwice = 0;
    std::uint32_t mostCornersPosedTwice = 0;
    // The bytes of all the meshes' names.
    std::uint64_t nameBytes = 0;
    // Mesh samples by what they hand the archive: new points and normals (a
    // mesh's first sample, which carries everything, among them), new points
    // alone, or nothing new.
    std::uint64_t turningSamples = 0;
    std::uint64_t movingSamples = 0;
    std::uint64_t repeatingSamples = 0;
};

// Reads the cache that `cache` holds from its read position on, and fails as
// the export's reading of it fails.
CacheSurvey surveyCache(std::istream& cache);

}  // namespace qrv
