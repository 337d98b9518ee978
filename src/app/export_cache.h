// The export operation: one forward pass over an animation cache that writes
// one Ogawa archive, mesh by mesh, sample by sample.
#pragma once

#include <string>

#include "app/posing_policy.h"

namespace qrv {

// Returns 0 after a complete export and the completion line on standard
// output; throws on any failure, leaving a closed archive at the output path
// once the header has passed.
int exportCache(const std::string& cachePath, const std::string& outputPath);

// The same, with `policy` deciding where the samples are posed instead of
// the program's MeasuredPosing.
int exportCache(const std::string& cachePath, const std::string& outputPath, PosingPolicy& policy);

}  // namespace qrv
