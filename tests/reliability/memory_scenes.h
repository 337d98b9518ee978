// The caches of the memory-limit table, run under an address-space limit
// (memory_limit_test.cpp) and under a memory cgroup's limit
// (memory_cgroup_test.cpp): each makes memory run out in another place.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "cache_builder.h"
#include "test_files.h"

namespace qrv::testing {

// Sixteen meshes of 3,601 samples each, written in a fraction of a second
// without a limit. Enough samples that the table of written samples alone
// spans several steps of a sweep's limits, however compact its entries: many
// runs fail while the archive is written.
builder::CacheScene manySamples();

// One mesh with 3,000 material groups, most of them unused: a face set each,
// library objects made one after another before the first sample, and more
// memory between them than the first part of the reserve holds.
builder::CacheScene manyFaceSets();

// One grid large enough that a second thread poses each sample while the one
// before it is written (where the machine has two processors), and a small
// mesh after it.
builder::CacheScene overlappedSamples();

// One grid of 1,000,000 corners over 24 samples that turn, and a small mesh
// after it: the largest mesh's arrays are most of the memory.
builder::CacheScene millionCorners();

// Triangles whose names add up to megabytes: closing the archive writes the
// headers of all of them, names and all, into one buffer. Names "m00000",
// "m00001", ... padded with x to `nameBytes`; `failingLast` adds one more
// triangle whose face index is out of bounds.
builder::CacheScene longNames(std::uint32_t meshes, std::size_t nameBytes, bool failingLast);

// The line of a complete export of `meshes` meshes and `poses` poses at 24 FPS.
std::string completionLine(std::size_t meshes, std::uint32_t poses);

// What an archive left by a failed run must allow: the inspection reads it to
// the end, or fails with a line of its own, as for a mesh that got no sample.
// It must not find it unreadable or damaged.
void expectReadable(const RunResult& inspection, const std::string& where);

// Reads every object and property header of the archive at `path`, as a
// reader that lists it does; the library's error, or "" when it reads.
std::string readError(const std::string& path);

}  // namespace qrv::testing
