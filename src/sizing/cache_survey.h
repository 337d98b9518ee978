// What a cache holds, as far as the memory an export needs goes: its header,
// each mesh's sizes and how many of its samples turn, the bytes of its mesh
// names and what its mesh samples hand the archive. Found by reading the cache
// as the export does, with the export's tests and messages, without reading
// its arrays: the reader skips over them. So the tests that need an array's
// values (the face counts' sum, the face indices' range) are not made. The
// poses are read, and classified as the export classifies them
// (sampleChange); they are not posed, so a cache whose poses give a point that
// is not finite passes here and fails the export.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <vector>

#include "cache/cache_reader.h"

namespace qrv {

struct SurveyedMesh {
    MeshRecordSizes sizes;
    // samples that bring new points and normals, the first among them
    std::uint32_t turningSamples = 0;
};

struct CacheSurvey {
    CacheHeader header;
    std::vector<SurveyedMesh> meshes;  // in file order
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
// the export's reading of it fails (but for the tests above).
CacheSurvey surveyCache(std::istream& cache);

}  // namespace qrv
