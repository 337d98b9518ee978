// Scenes of the sizes and motions that exports meet in production, for the
// benchmark's shapes and for the tests that want such scenes: waved grids that
// turn, settle or slide, a torus of many corners, a mesh of many material
// groups. Every mesh of a scene gets its own phase, so that no two meshes share
// array samples: the archive library stores an array that repeats an earlier
// one only once, and identical meshes would make its work unrealistically
// small.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "cache_builder.h"

namespace qrv::builder {

// A grid of `columns` x `rows` quads in the xy plane, gently waved, with
// smooth shading (each corner carries its vertex's normal, as caches of smooth
// meshes do), its faces alternately in the groups "even" and "odd" and a third
// group "unused", moved by `poses`.
MeshScene wavedGrid(const std::string& name, std::uint32_t columns, std::uint32_t rows,
                    std::vector<PoseMatrix> poses);

// A waved grid that turns and moves through `samples` poses (turningPoses).
MeshScene animatedGrid(const std::string& name, std::uint32_t columns, std::uint32_t rows,
                       std::uint32_t samples, std::uint32_t phase = 0);

// A rigid piece that falls, turning, for the first tenth of the samples and
// then lies still: every later sample repeats the last moving pose bit for bit.
// Each piece lands at its own place and angle, so no two pieces share posed
// arrays.
std::vector<PoseMatrix> settlingPoses(std::uint32_t samples, std::uint32_t piece);

// A mesh that slides without turning: every pose has the same linear block,
// bit for bit, and a translation of its own.
std::vector<PoseMatrix> slidingPoses(std::uint32_t samples, std::uint32_t phase);

// A torus of `rings` x `sides` quads, every corner's normal the same, turning
// through `samples` poses: a large single mesh whose corner normals the export
// poses once per sample.
MeshScene torus(const std::string& name, std::uint32_t rings, std::uint32_t sides,
                std::uint32_t samples);

// The poses of mesh `mesh` of a scene: turningPoses, settlingPoses or
// slidingPoses.
using PoseMaker = std::vector<PoseMatrix> (*)(std::uint32_t samples, std::uint32_t mesh);

// `meshes` waved grids of `columns` x `rows` quads ("mesh_0", "mesh_1", ...),
// `samples` poses each from `poses`, at 24 FPS, z-up. Points per mesh:
// (columns + 1) * (rows + 1).
CacheScene wavedGridScene(std::uint32_t columns, std::uint32_t rows, std::uint32_t samples,
                          std::uint32_t meshes, PoseMaker poses = turningPoses);

// One torus of `rings` x `sides` quads with `samples` poses, at 24 FPS, z-up.
CacheScene torusScene(std::uint32_t rings, std::uint32_t sides, std::uint32_t samples);

// One waved grid of 317 x 317 quads (100,489 faces), one sample, with
// `groupCount` material groups: group g holds faces g, g + G, g + 2G, ...
CacheScene materialGroupsScene(std::uint32_t groupCount);

}  // namespace qrv::builder
