/*
 * Builds three meshes in memory and gathers them into one z-up scene marked for y-up conversion.
 * The box and the grid start from shared mesh helpers and get their poses replaced, while the hut
 * is assembled corner by corner. Only the box carries a pose for each of the scene's samples; the
 * other two hold a single pose.
 */
#include "sample_scene.h"

#include <cmath>

namespace qrv::builder {

namespace {

constexpr std::uint32_t kFps = 24;
constexpr std::uint32_t kPoses = 48;

MeshScene turntableBox() {
    MeshScene box = boxMesh("turntable_box", 1.0);
    // Appended last, so the material ids that the faces already hold keep their meaning.
    box.materialNames.push_back("trim");
    box.poses.clear();
    const double pi = std::acos(-1.0);
    for (std::uint32_t s = 0; s < kPoses; ++s) {
        // Dividing by kPoses stops one step short of the full turn: sample 12 gives t = 0.25, a
        // quarter turn at x = 0.75, and sample 47 ends at 352.5 degrees.
        const double t = static_cast<double>(s) / kPoses;
        box.poses.push_back(rotateZTranslatePose(2 * pi * t, 3.0 * t, 0.0, 0.5));
    }
    return box;
}

MeshScene ground() {
    MeshScene grid = gridMesh("ground", 4, 4);
    grid.poses = {translationPose(-2.0, -2.0, 0.0)};
    return grid;
}

// A unit box without its floor, topped by a pyramid: four wall quads and four
// roof triangles.
MeshScene hut() {
    MeshScene mesh;
    mesh.name = "hut";
    mesh.restPositions = {{-0.5, -0.5, 0}, {0.5, -0.5, 0},  {0.5, 0.5, 0},
                          {-0.5, 0.5, 0},  {-0.5, -0.5, 1}, {0.5, -0.5, 1},
                          {0.5, 0.5, 1},   {-0.5, 0.5, 1},  {0, 0, 1.6}};
    // clockwise seen from outside, as Alembic's front faces are
    const Imath::V2f quadUvs[4] = {{0, 1}, {1, 1}, {1, 0}, {0, 0}};
    const Imath::V2f triangleUvs[3] = {{0.5f, 1}, {1, 0}, {0, 0}};
    for (int side = 0; side < 4; ++side) {
        const int a = side;
        // The modulo closes the ring: side 3 joins corner 3 to corner 0.
        const int b = (side + 1) % 4;
        const double pi = std::acos(-1.0);
        const double angle = side * pi / 2 - pi / 2;
        const Imath::V3f outward(static_cast<float>(std::cos(angle)),
                                 static_cast<float>(std::sin(angle)), 0.0f);
        mesh.faceCounts.push_back(4);
        // Top edge first, then bottom, in step with quadUvs: side 0 gives 4, 5, 1, 0 and faces -y.
        const int wall[4] = {a + 4, b + 4, b, a};
        for (int c = 0; c < 4; ++c) {
            mesh.faceIndices.push_back(wall[c]);
            mesh.uvs.push_back(quadUvs[c]);
            mesh.normals.push_back(outward);
        }
        mesh.faceMaterialIds.push_back(0);
    }
    const Imath::V3d apex = mesh.restPositions[8];
    for (int side = 0; side < 4; ++side) {
        const int a = side + 4;
        const int b = (side + 1) % 4 + 4;
        const Imath::V3d& eaveA = mesh.restPositions[static_cast<std::size_t>(a)];
        const Imath::V3d& eaveB = mesh.restPositions[static_cast<std::size_t>(b)];
        // The cross product runs against the clockwise corner order below, so it points outward:
        // side 0 gives (0, -0.6, 0.5) before normalizing.
        const Imath::V3d normal = (eaveB - eaveA).cross(apex - eaveA).normalized();
        mesh.faceCounts.push_back(3);
        const int roof[3] = {8, b, a};
        for (int c = 0; c < 3; ++c) {
            mesh.faceIndices.push_back(roof[c]);
            mesh.uvs.push_back(triangleUvs[c]);
            mesh.normals.emplace_back(static_cast<float>(normal.x), static_cast<float>(normal.y),
                                      static_cast<float>(normal.z));
        }
        mesh.faceMaterialIds.push_back(1);
    }
    mesh.materialNames = {"plaster", "roof_tiles"};
    mesh.poses = {translationPose(-1.5, 1.0, 0.0)};
    return mesh;
}

}  // namespace

CacheScene sampleScene() {
    CacheScene scene;
    scene.fps = kFps;
    scene.poseCount = kPoses;
    scene.axisMode = kAxisModeYUp;
    scene.meshes = {turntableBox(), ground(), hut()};
    return scene;
}

}  // namespace qrv::builder
