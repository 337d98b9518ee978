// One sample of a scene mesh posed by the independent reference: what the
// archive must hold for it.
#pragma once

#include <cstdint>
#include <vector>

#include <Imath/ImathVec.h>

#include "cache_builder.h"
#include "reference_pose.h"

namespace qrv::testing::reference {

// The posed points, or nothing when one of them is not finite.
inline std::vector<Imath::V3f> posedPoints(const builder::MeshScene& mesh, const PoseMatrix& pose,
                                           std::uint32_t axisMode) {
    std::vector<Imath::V3f> out;
    for (const Imath::V3d& p : mesh.restPositions) {
        const auto v = posePoint(pose.getValue(), p.x, p.y, p.z, axisMode);
        if (!v) {
            return {};
        }
        out.emplace_back((*v)[0], (*v)[1], (*v)[2]);
    }
    return out;
}

// The posed corner normals, or nothing when one of them is not finite.
inline std::vector<Imath::V3f> posedNormals(const builder::MeshScene& mesh, const PoseMatrix& pose,
                                            std::uint32_t axisMode) {
    std::vector<Imath::V3f> out;
    for (const Imath::V3f& n : mesh.normals) {
        const auto v = poseNormal(pose.getValue(), n.x, n.y, n.z, axisMode);
        if (!v) {
            return {};
        }
        out.emplace_back((*v)[0], (*v)[1], (*v)[2]);
    }
    return out;
}

}  // namespace qrv::testing::reference
