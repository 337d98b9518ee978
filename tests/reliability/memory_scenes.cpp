/*
 * Builds caches whose bulk lies in different places (samples, material names, corners or mesh
 * names) and checks what a run over them leaves behind. The scene functions assemble meshes from
 * the builder helpers and return plain scene data; nothing is exported here. In the grid scenes
 * each mesh gets as many poses as the scene's poseCount. The checking functions compare a run's
 * output with expected text or walk an archive through Alembic.
 */
#include "memory_scenes.h"

#include <exception>
#include <functional>

#include <Alembic/Abc/All.h>
#include <Alembic/AbcCoreOgawa/All.h>
#include <gtest/gtest.h>

#include "reliability_support.h"

namespace qrv::testing {

using namespace builder;

namespace {

// A small grid that turns and moves through every pose: each sample stores
// new positions and normals, so the archive's table of written samples grows
// with every one, while the archive stays small.
MeshScene turningGrid(const std::string& name, std::uint32_t samples, std::uint32_t phase) {
    MeshScene mesh = gridMesh(name, 3, 3);
    mesh.materialNames = {"even", "odd"};
    // Faces alternate between the two names (0, 1, 0, 1), so both groups are in use and a name
    // appended later starts at index 2.
    for (std::size_t f = 0; f < mesh.faceMaterialIds.size(); ++f) {
        mesh.faceMaterialIds[f] = static_cast<std::uint32_t>(f % 2);
    }
    mesh.poses = turningPoses(samples, phase);
    return mesh;
}

// A grid of `columns` x `rows` quads that turns about z while it moves along
// x, over `samples` samples, and a small mesh after it.
CacheScene largeGrid(std::uint32_t columns, std::uint32_t rows, std::uint32_t samples) {
    CacheScene scene;
    scene.fps = 24;
    scene.poseCount = samples;
    MeshScene big = gridMesh("big", columns, rows);
    big.poses.clear();
    for (std::uint32_t s = 0; s < scene.poseCount; ++s) {
        big.poses.push_back(rotateZTranslatePose(0.01 * s, s, 0, 0));
    }
    scene.meshes = {big, turningGrid("small", scene.poseCount, 1)};
    return scene;
}

}  // namespace

CacheScene manySamples() {
    CacheScene scene;
    scene.fps = 24;
    scene.poseCount = 3601;
    for (std::uint32_t m = 0; m < 16; ++m) {
        scene.meshes.push_back(turningGrid("grid_" + std::to_string(m), scene.poseCount, m));
    }
    return scene;
}

CacheScene manyFaceSets() {
    CacheScene scene;
    scene.fps = 24;
    scene.poseCount = 24;
    scene.meshes = {turningGrid("sets", scene.poseCount, 0)};
    // turningGrid already supplied names 0 and 1, so counting from 2 adds 2,998 names and ends at
    // 3,000; no face refers to the added ones.
    for (std::uint32_t k = 2; k < 3000; ++k) {
        scene.meshes[0].materialNames.push_back("unused_" + std::to_string(k));
    }
    return scene;
}

CacheScene overlappedSamples() { return largeGrid(100, 100, 120); }

// 500 x 500 is 250,000 quads of four corners each, which makes the 1,000,000 corners.
CacheScene millionCorners() { return largeGrid(500, 500, 24); }

CacheScene longNames(std::uint32_t meshes, std::size_t nameBytes, bool failingLast) {
    CacheScene scene;
    for (std::uint32_t m = 0; m < meshes; ++m) {
        // Adding 100000 keeps the leading zeros: mesh 7 gives "100007", then "m00007". Names are
        // sure to stay distinct for up to 100,000 meshes and a nameBytes of at least 6, since
        // resize also shortens.
        std::string name = std::to_string(100000 + m);
        name[0] = 'm';
        name.resize(nameBytes, 'x');
        scene.meshes.push_back(triangleMesh(name));
    }
    if (failingLast) {
        scene.meshes.push_back(triangleMesh("failing"));
        // A triangle's vertices are 0 to 2, so 3 is the first index out of bounds.
        scene.meshes.back().faceIndices[2] = 3;
    }
    return scene;
}

// The rate is fixed text, so this fits only scenes whose fps is 24.
std::string completionLine(std::size_t meshes, std::uint32_t poses) {
    return "Alembic Ogawa export completed: " + std::to_string(meshes) + " meshes, " +
           std::to_string(poses) + " poses at 24 FPS.\n";
}

void expectReadable(const RunResult& inspection, const std::string& where) {
    SCOPED_TRACE(where);
    if (inspection.exitStatus == 0) {
        EXPECT_EQ(summaryShape(inspection.out), SummaryShape::kWholeLine) << inspection.out;
        EXPECT_EQ(inspection.err, "");
        return;
    }
    EXPECT_EQ(inspection.exitStatus, 1);
    EXPECT_TRUE(isOneLine(inspection.err)) << inspection.err;
    EXPECT_EQ(inspection.err.find("could not be opened"), std::string::npos) << inspection.err;
    EXPECT_EQ(inspection.err.find("damaged"), std::string::npos) << inspection.err;
}

std::string readError(const std::string& path) {
    std::function<void(const Alembic::Abc::IObject&)> read =
        [&](const Alembic::Abc::IObject& object) {
            const Alembic::Abc::ICompoundProperty properties = object.getProperties();
            for (std::size_t p = 0; p < properties.getNumProperties(); ++p) {
                static_cast<void>(properties.getPropertyHeader(p).getName());
            }
            for (std::size_t c = 0; c < object.getNumChildren(); ++c) {
                read(object.getChild(c));
            }
        };
    try {
        // The temporary archive lives until the whole expression ends, so it stays open during the
        // entire walk.
        read(Alembic::Abc::IArchive(Alembic::AbcCoreOgawa::ReadArchive(), path).getTop());
    } catch (const std::exception& failure) {
        return failure.what();
    }
    return "";
}

}  // namespace qrv::testing
