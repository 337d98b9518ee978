// Builds animation caches in memory, field by field. Every count is written
// from the arrays unless overridden, so a test can make any field lie, and the
// layout of the written fields is recorded so a test can cut or damage the
// bytes at any field.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <Imath/ImathVec.h>

#include "mesh_record/mesh_record.h"

namespace qrv::builder {

struct MeshScene {
    std::string name = "mesh";
    std::vector<Imath::V3d> restPositions;
    std::vector<std::int32_t> faceCounts;
    std::vector<std::int32_t> faceIndices;
    std::vector<Imath::V2f> uvs;
    std::vector<Imath::V3f> normals;
    std::vector<std::string> materialNames;
    std::vector<std::uint32_t> faceMaterialIds;
    std::vector<PoseMatrix> poses;

    // written instead of the array sizes when set
    std::optional<std::uint32_t> vertexCount;
    std::optional<std::uint32_t> faceCount;
    std::optional<std::uint32_t> indexCount;
    std::optional<std::uint32_t> materialGroupCount;
    std::optional<std::uint32_t> sampleCount;
};

struct CacheScene {
    std::string magic = "QRVABC13";
    std::uint32_t fps = 24;
    std::uint32_t poseCount = 1;
    std::optional<std::uint32_t> meshCount;  // meshes.size() unless set
    std::uint32_t axisMode = 2;
    std::vector<MeshScene> meshes;
};

// One written field: where it starts, how long it is, what it is, and the
// message a cache cut inside it gives.
struct Field {
    std::string name;  // e.g. "header.fps", "mesh[1].uvs", "mesh[0].pose[2]"
    std::size_t offset = 0;
    std::size_t size = 0;
    std::string truncationMessage;
};

struct BuiltCache {
    std::string bytes;
    std::vector<Field> fields;

    const Field& field(const std::string& name) const;
};

BuiltCache buildCache(const CacheScene& scene);

PoseMatrix identityPose();
PoseMatrix translationPose(double x, double y, double z);
PoseMatrix scalePose(double sx, double sy, double sz);
// rotation of `radians` about the z axis, then the translation
PoseMatrix rotateZTranslatePose(double radians, double x, double y, double z);

// `samples` poses that turn once about z while moving away from the origin.
// `phase` shifts them a little, so that meshes of one scene differ in every
// sample (the archive library stores an array that repeats another once).
std::vector<PoseMatrix> turningPoses(std::uint32_t samples, std::uint32_t phase = 0);

// The shapes below wind their faces clockwise seen from the side their
// normals point to, the front faces of Alembic's convention.

// A closed box of `size` around the origin: 8 points, 6 quads, per-corner UVs
// and outward normals, one material group per face pair.
MeshScene boxMesh(const std::string& name, double size = 1.0);

// A single triangle with unit normals, no material groups.
MeshScene triangleMesh(const std::string& name);

// A grid of `columns` x `rows` quads in the xy plane.
MeshScene gridMesh(const std::string& name, std::uint32_t columns, std::uint32_t rows);

// Writes bytes to a file; throws std::runtime_error when that fails.
void writeFile(const std::string& path, const std::string& bytes);

}  // namespace qrv::builder
