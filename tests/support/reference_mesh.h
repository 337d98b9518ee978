// One sample of a scene mesh posed by the independent reference: what the
// archive must hold for it.
#pragma once

#include <cstdint>
#include <vector>

#include <Imath/ImathVec.h>

#include "cache_builder.h"
#include "reference_pose.h"

namespace qrv::testing::reference {

// Each of `items` posed by `poseOne`, or nothing when one of them is not
// finite.
template <typename Item, typename PoseOne>
std::vector<Imath::V3f> posedAll(const std::vector<Item>& items, PoseOne poseOne) {
    std::vector<Imath::V3f> out;
    for (const Item& item : items) {
        const auto v = poseOne(item);
        if (!v) {
            return {};
        }
        out.emplace_back((*v)[0], (*v)[1], (*v)[2]);
    }
    return out;
}

// The posed points, or nothing when one of them is not finite.
inline std::vector<Imath::V3f> posedPoints(const builder::MeshScene& mesh, const PoseMatrix& pose,
                                           std::uint32_t axisMode) {
    return posedAll(mesh.restPositions, [&](const Imath::V3d& p) {
        return posePoint(pose.getValue(), p.x, p.y, p.z, axisMode);
    });
}

// The posed corner normals, or nothing when one of them is not finite.
inline std::vector<Imath::V3f> posedNormals(const builder::MeshScene& mesh, const PoseMatrix& pose,
                                            std::uint32_t axisMode) {
    return posedAll(mesh.normals, [&](const Imath::V3f& n) {
        return poseNormal(pose.getValue(), n.x, n.y, n.z, axisMode);
    });
}

}  // namespace qrv::testing::reference
