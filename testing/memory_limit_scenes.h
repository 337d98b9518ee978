// The memory-limit table: the scenes whose exports the memory-limit tests run
// under limits swept across the range where they fail, and that the
// benchmark holds the memory model to. Each stresses one term of the model:
// the archive library's bookkeeping of many samples, many face sets, a large
// mesh posed on a second thread, long names, a mesh of a million corners.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "cache_builder.h"

namespace qrv::builder {

// A small waved grid that turns and moves through every pose: each sample
// stores new positions and normals, so the archive's table of written samples
// grows with every one, while the archive stays small.
MeshScene turningGrid(const std::string& name, std::uint32_t samples, std::uint32_t phase);

// Sixteen meshes of 3,601 samples each, written in a fraction of a second
// without a limit. Enough samples that the table of written samples alone
// spans several steps of a sweep's limits, however compact its entries.
CacheScene manySamples();

// One mesh with 3,000 material groups, most of them unused: a face set each,
// library objects made one after another before the first sample.
CacheScene manyFaceSets();

// One grid large enough that a second thread poses each sample while the one
// before it is written (where the machine has two processors), and a small
// mesh after it.
CacheScene overlappedSamples();

// Triangles whose names add up to megabytes: closing the archive writes the
// headers of all of them, names and all, into one buffer. Names "m00000",
// "m00001", ... padded with x to `nameBytes`; `failingLast` adds one more
// triangle whose face index is out of bounds.
CacheScene longNames(std::uint32_t meshes, std::size_t nameBytes, bool failingLast);

// One waved grid of 500 x 500 quads (1,000,000 corners, smooth normals)
// turning through 24 samples.
CacheScene millionCorners();

struct TableScene {
    std::string name;
    std::function<CacheScene()> scene;
};

// The table's scenes, each as its export completes.
std::vector<TableScene> memoryLimitTable();

}  // namespace qrv::builder
