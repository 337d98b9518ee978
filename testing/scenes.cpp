/*
 * Builds meshes and pose lists in memory and wraps them in scenes, keeping no state between calls.
 * A pose maker supplies the motion, wavedGrid reshapes and recolours the mesh from gridMesh and
 * takes the poses over, and torus fills its own arrays from nothing. wavedGridScene and torusScene
 * hand one sample count both to the poses and to poseCount, so that the two agree.
 */
#include "scenes.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <utility>

namespace qrv::builder {

MeshScene wavedGrid(const std::string& name, std::uint32_t columns, std::uint32_t rows,
                    std::vector<PoseMatrix> poses) {
    MeshScene mesh = gridMesh(name, columns, rows);
    // The surface is z = 0.1 sin x cos y, and its normal is (-dz/dx, -dz/dy, 1) normalized: at x =
    // y = 0 about (-0.0995, 0, 0.995). Only x and y are read, so the loop may run before the
    // heights are set. normals is written at the index of faceIndices, so gridMesh has to size
    // both alike.
    for (std::size_t c = 0; c < mesh.faceIndices.size(); ++c) {
        const Imath::V3d& p = mesh.restPositions[static_cast<std::size_t>(mesh.faceIndices[c])];
        const Imath::V3d normal =
            Imath::V3d(-0.1 * std::cos(p.x) * std::cos(p.y), 0.1 * std::sin(p.x) * std::sin(p.y), 1)
                .normalized();
        mesh.normals[c] = Imath::V3f(static_cast<float>(normal.x), static_cast<float>(normal.y),
                                     static_cast<float>(normal.z));
    }
    for (Imath::V3d& p : mesh.restPositions) {
        p.z = 0.1 * std::sin(p.x) * std::cos(p.y);
    }
    mesh.materialNames = {"even", "odd", "unused"};
    for (std::size_t f = 0; f < mesh.faceMaterialIds.size(); ++f) {
        mesh.faceMaterialIds[f] = static_cast<std::uint32_t>(f % 2);
    }
    mesh.poses = std::move(poses);
    return mesh;
}

MeshScene animatedGrid(const std::string& name, std::uint32_t columns, std::uint32_t rows,
                       std::uint32_t samples, std::uint32_t phase) {
    return wavedGrid(name, columns, rows, turningPoses(samples, phase));
}

std::vector<PoseMatrix> settlingPoses(std::uint32_t samples, std::uint32_t piece) {
    // Integer division: 48 samples give 4 moving ones. Below 10 samples it gives 0, and max raises
    // that to 1, since poses.back() further down needs a pose to copy.
    const std::uint32_t moving = std::max<std::uint32_t>(1, samples / 10);
    // laid out in rows of 32
    const std::uint32_t column = piece % 32;
    // Piece 35 falls in column 3 of row 1, so x = 9 and y = 3.
    const std::uint32_t row = piece / 32;
    const double x = 3.0 * column;
    const double y = 3.0 * row;
    std::vector<PoseMatrix> poses;
    for (std::uint32_t s = 0; s < moving; ++s) {
        // t stops short of 1: with 4 moving samples it ends at 0.75, and the piece rests at height
        // 4 * (1 - 0.5625) = 1.75.
        const double t = static_cast<double>(s) / moving;
        poses.push_back(rotateZTranslatePose(1.5 * t + 0.37 * piece, x + 0.5 * t, y - 0.25 * t,
                                             4.0 * (1 - t * t)));
    }
    while (poses.size() < samples) {
        poses.push_back(poses.back());
    }
    return poses;
}

std::vector<PoseMatrix> slidingPoses(std::uint32_t samples, std::uint32_t phase) {
    std::vector<PoseMatrix> poses;
    for (std::uint32_t s = 0; s < samples; ++s) {
        // The phase shifts the path and leaves the angle alone: sample 5 of 10 in phase 2 has t =
        // 0.502 and the translation (1.004, -0.502, 0.25).
        const double t = static_cast<double>(s) / samples + 0.001 * phase;
        poses.push_back(rotateZTranslatePose(0.3, 2 * t, -t, 0.25));
    }
    return poses;
}

MeshScene torus(const std::string& name, std::uint32_t rings, std::uint32_t sides,
                std::uint32_t samples) {
    MeshScene mesh;
    mesh.name = name;
    const double tau = 6.283185307179586;
    for (std::uint32_t r = 0; r < rings; ++r) {
        for (std::uint32_t s = 0; s < sides; ++s) {
            const double u = tau * r / rings;
            const double v = tau * s / sides;
            const double radius = 3.0 + std::cos(v);
            mesh.restPositions.emplace_back(radius * std::cos(u), radius * std::sin(u),
                                            std::sin(v));
        }
    }
    // Points are stored ring by ring, so a point's index is r * sides + s. The modulo joins the
    // last ring and side to the first without duplicate seam points: with 4 rings of 3 sides,
    // vertex(4, 3) is 0 and vertex(3, 3) is 9.
    const auto vertex = [&](std::uint32_t r, std::uint32_t s) {
        return static_cast<std::int32_t>(r % rings * sides + s % sides);
    };
    for (std::uint32_t r = 0; r < rings; ++r) {
        for (std::uint32_t s = 0; s < sides; ++s) {
            mesh.faceCounts.push_back(4);
            for (const std::int32_t v :
                 {vertex(r, s), vertex(r + 1, s), vertex(r + 1, s + 1), vertex(r, s + 1)}) {
                mesh.faceIndices.push_back(v);
                // Taken from the face's own r and s, so its four corners share one UV.
                mesh.uvs.emplace_back(static_cast<float>(r) / static_cast<float>(rings),
                                      static_cast<float>(s) / static_cast<float>(sides));
                mesh.normals.emplace_back(0.0f, 0.0f, 1.0f);
            }
            mesh.faceMaterialIds.push_back((r + s) % 2);
        }
    }
    mesh.materialNames = {"even", "odd"};
    for (std::uint32_t s = 0; s < samples; ++s) {
        // The last pose stops one step before the full turn: 4 samples stand at 0, 1/4, 1/2 and
        // 3/4 of it.
        const double t = static_cast<double>(s) / samples;
        mesh.poses.push_back(rotateZTranslatePose(tau * t, t, -t, 0.25));
    }
    return mesh;
}

CacheScene wavedGridScene(std::uint32_t columns, std::uint32_t rows, std::uint32_t samples,
                          std::uint32_t meshes, PoseMaker poses) {
    CacheScene scene;
    scene.fps = 24;
    scene.poseCount = samples;
    scene.axisMode = 1;
    for (std::uint32_t m = 0; m < meshes; ++m) {
        // The mesh index goes to the pose maker as its phase or piece number.
        scene.meshes.push_back(
            wavedGrid("mesh_" + std::to_string(m), columns, rows, poses(samples, m)));
    }
    return scene;
}

CacheScene torusScene(std::uint32_t rings, std::uint32_t sides, std::uint32_t samples) {
    CacheScene scene;
    scene.fps = 24;
    scene.poseCount = samples;
    scene.axisMode = 1;
    scene.meshes = {torus("torus", rings, sides, samples)};
    return scene;
}

CacheScene materialGroupsScene(std::uint32_t groupCount) {
    CacheScene scene;
    MeshScene mesh = wavedGrid("groups", 317, 317, {identityPose()});
    mesh.materialNames.clear();
    for (std::uint32_t g = 0; g < groupCount; ++g) {
        mesh.materialNames.push_back("material_name_" + std::to_string(g));
    }
    for (std::size_t f = 0; f < mesh.faceMaterialIds.size(); ++f) {
        // Replaces the even and odd groups of wavedGrid. groupCount must be at least 1 for the
        // remainder to be defined. With 1000 groups, the 100,489 faces give groups 0 to 488 101
        // faces each and the others 100.
        mesh.faceMaterialIds[f] = static_cast<std::uint32_t>(f % groupCount);
    }
    scene.meshes = {mesh};
    return scene;
}

}  // namespace qrv::builder
