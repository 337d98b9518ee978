// The export operation: one forward pass over an animation cache that writes
// one Ogawa archive, mesh by mesh, sample by sample.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <string>

#include "app/sample_poser.h"
#include "cache/cache_format.h"

namespace qrv {

class ProgressLine;

// The pass after the header: creates the archive at outputPath, exports every
// mesh record that follows in `cache`, and closes the archive. Returns the
// number of meshes completed.
// `progress`, when given, hears of every sample written.
std::uint32_t exportMeshes(std::istream& cache, const CacheHeader& header,
                           const std::string& outputPath,
                           SampleOverlap overlap = SampleOverlap::kAuto,
                           ProgressLine* progress = nullptr);

// Returns 0 after a complete export and the completion line on standard
// output; throws on any failure, leaving a closed archive at the output path
// once the header has passed.
int exportCache(const std::string& cachePath, const std::string& outputPath,
                SampleOverlap overlap = SampleOverlap::kAuto);

}  // namespace qrv
