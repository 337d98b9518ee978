// The bundled sample scene: a z-up scene as the application caches it, two
// seconds at 24 frames per second, converted to y-up by the export.
#pragma once

#include "cache_builder.h"

namespace qrv::builder {

// "turntable_box": a box that turns once about z while it moves, 48 samples,
// four material groups of which "trim" is used by no face;
// "ground": a static 4 x 4 grid, one sample;
// "hut": a static box with a pyramid roof, quads and triangles mixed, walls
// and roof in separate groups.
CacheScene sampleScene();

}  // namespace qrv::builder
