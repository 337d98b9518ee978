/*
 * Builds the scenes of the memory-limit table in code, each small except in the one quantity it
 * stresses. The builders return a CacheScene by value and share no state; three of them get their
 * moving meshes from turningGrid. memoryLimitTable holds the builders as callables, so a scene
 * takes up memory only once its entry is called.
 */
#include "memory_limit_scenes.h"

#include "scenes.h"

namespace qrv::builder {

MeshScene turningGrid(const std::string& name, std::uint32_t samples, std::uint32_t phase) {
    // waved, so that its normals turn with it: a flat grid's normals lie on
    // the axis it turns about, and would repeat
    MeshScene mesh = wavedGrid(name, 3, 3, turningPoses(samples, phase));
    // Replaces the names wavedGrid gave, so that exactly two groups remain; manyFaceSets counts on
    // that.
    mesh.materialNames = {"even", "odd"};
    return mesh;
}

CacheScene manySamples() {
    CacheScene scene;
    scene.fps = 24;
    scene.poseCount = 3601;
    for (std::uint32_t m = 0; m < 16; ++m) {
        // The mesh number is the phase, which keeps the 16 x 3,601 = 57,616 mesh samples from
        // repeating between meshes.
        scene.meshes.push_back(turningGrid("grid_" + std::to_string(m), scene.poseCount, m));
    }
    return scene;
}

CacheScene manyFaceSets() {
    CacheScene scene;
    scene.fps = 24;
    scene.poseCount = 24;
    scene.meshes = {turningGrid("sets", scene.poseCount, 0)};
    // Starts at 2 because "even" and "odd" are already there: 2 + 2,998 = 3,000 groups.
    for (std::uint32_t k = 2; k < 3000; ++k) {
        scene.meshes[0].materialNames.push_back("unused_" + std::to_string(k));
    }
    return scene;
}

CacheScene overlappedSamples() {
    CacheScene scene;
    scene.fps = 24;
    scene.poseCount = 120;
    MeshScene big = gridMesh("big", 100, 100);
    // The loop below must leave exactly one pose for each of the 120 samples.
    big.poses.clear();
    for (std::uint32_t s = 0; s < scene.poseCount; ++s) {
        big.poses.push_back(rotateZTranslatePose(0.01 * s, s, 0, 0));
    }
    scene.meshes = {big, turningGrid("small", scene.poseCount, 1)};
    return scene;
}

CacheScene longNames(std::uint32_t meshes, std::size_t nameBytes, bool failingLast) {
    CacheScene scene;
    for (std::uint32_t m = 0; m < meshes; ++m) {
        // Adding 100000 keeps the leading zeros: m = 7 gives "100007", then "m00007". A nameBytes
        // below 6 would cut digits off and make names collide.
        std::string name = std::to_string(100000 + m);
        name[0] = 'm';
        name.resize(nameBytes, 'x');
        scene.meshes.push_back(triangleMesh(name));
    }
    if (failingLast) {
        scene.meshes.push_back(triangleMesh("failing"));
        scene.meshes.back().faceIndices[2] = 3;
    }
    return scene;
}

CacheScene millionCorners() {
    CacheScene scene;
    scene.fps = 24;
    scene.poseCount = 24;
    scene.meshes = {wavedGrid("corners", 500, 500, turningPoses(scene.poseCount))};
    return scene;
}

std::vector<TableScene> memoryLimitTable() {
    return {
        {"16 meshes x 3,601 turning samples", manySamples},
        {"3,000 material groups", manyFaceSets},
        {"10,201 points posed on a second thread", overlappedSamples},
        {"8 names of 1 MiB", [] { return longNames(8, std::size_t{1} << 20, false); }},
        {"10,000 names of 1,000 bytes", [] { return longNames(10000, 1000, false); }},
        {"10,000 names of 600 bytes", [] { return longNames(10000, 600, false); }},
        {"1,000,000 corners x 24 turning samples", millionCorners},
    };
}

}  // namespace qrv::builder
