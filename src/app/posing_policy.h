// When a second processor pays for posing: a sample posed on it while the
// previous sample is written costs a hand-over and the posed arrays' move from
// one processor's caches to the other's, and gains the posing's time. The one
// place that decides it; the archive is the same either way.
#pragma once

#include <cstdint>

#include "geometry/pose_transform.h"

namespace qrv {

// Whether a mesh of `sampleCount` samples over `items` points and corners is
// worth the second thread at all: several samples, a mesh large enough
// (kSecondProcessorMinimumItems), and a second processor that the process may
// run on.
bool secondProcessorPays(std::uint32_t sampleCount, std::uint64_t items);

// Whether a sample of such a mesh that changes `change` is posed there: one
// whose normals change too.
bool secondProcessorPays(PoseChange change);

}  // namespace qrv
