// Posing a mesh: one PoseMatrix applied in float64 to the rest points and the
// corner normals, every result tested for finiteness, rounded to float32 and
// mapped into the archive's axes.
//
// These functions also run on the export's worker thread, whose stack is
// small (256 KiB): they keep their working blocks to a few KiB on the stack
// and never size anything on it from the mesh.
#pragma once

#include <cstddef>
#include <cstdint>

#include <Imath/ImathBox.h>
#include <Imath/ImathVec.h>

#include "mesh_record/mesh_record.h"

namespace qrv {

// Below this many points and corners a sample poses in a few microseconds,
// less than handing it to another thread costs: the export poses a smaller
// mesh on the thread that writes it (app/posing_policy.h), and qrv_cache_info
// counts no second set of posed buffers for it.
inline constexpr std::uint64_t kSecondProcessorMinimumItems = 16384;

// The finiteness test ("Non-finite exported point"), the float32 rounding and
// the axis mapping of one posed vector, for points and normals alike.
Imath::V3f toExportPoint(double x, double y, double z, std::uint32_t axisMode);

// Writes `count` posed points to `out`: rest * linear block + translation.
// Throws "Non-finite exported point" when any of them fails the test. Returns
// their bounds exactly as the archive library would derive them from `out`.
Imath::Box3d posePoints(const Imath::V3d* rest, std::size_t count, const PoseMatrix& pose,
                        std::uint32_t axisMode, Imath::V3f* out);

// What a pose changes in what posing gives, against the previous pose of the
// same mesh: nothing (the matrices agree, bit for bit, in the twelve elements
// that posing uses), the points alone (they differ only in the translation,
// so the normals, made by the linear block alone, come out the same), or
// points and normals.
enum class PoseChange { kNone, kPoints, kPointsAndNormals };
PoseChange poseChange(const PoseMatrix& previous, const PoseMatrix& next);

// What sample s of a mesh changes: everything for the mesh's first sample
// (`previous` null), which carries the whole mesh, and otherwise what its pose
// changes against the pose of sample s - 1. The export poses and hands over
// by it, and qrv_cache_info counts by it.
PoseChange sampleChange(const PoseMatrix* previous, const PoseMatrix& pose);

// Writes `count` posed, renormalised normals to `out`: normal * linear block.
void poseNormals(const Imath::V3f* normals, std::size_t count, const PoseMatrix& pose,
                 std::uint32_t axisMode, Imath::V3f* out);

}  // namespace qrv
