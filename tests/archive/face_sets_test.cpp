// Material groups in the archive: one face set "material_k" per group with the
// group's faces in ascending order, and "material_k_name" in the schema's user
// properties, all with one sample on the default time sampling.
#include <cstdint>
#include <string>
#include <vector>

#include "archive_fixture.h"

namespace qrv::testing {

using namespace builder;

namespace {

struct FaceSetCase {
    std::string mesh;
    std::vector<std::uint32_t> faceMaterialIds;  // one per quad, four quads
    std::vector<std::string> materialNames;
    std::vector<std::vector<std::int32_t>> expected;  // faces of material_0, material_1, ...
};

std::vector<FaceSetCase> faceSetCases() {
    std::vector<std::string> twelveNames;
    for (int k = 0; k < 12; ++k) {
        twelveNames.push_back("m" + std::to_string(k));
    }
    std::vector<std::vector<std::int32_t>> twelveGroups(12);
    twelveGroups[0] = {2};
    twelveGroups[5] = {3};
    twelveGroups[10] = {1};
    twelveGroups[11] = {0};
    return {
        {"interleaved", {2, 0, 2, 1}, {"red", "green", "blue"}, {{1}, {3}, {0, 2}}},
        {"unused_group", {0, 2, 0, 2}, {"a", "unused", "c"}, {{0, 2}, {}, {1, 3}}},
        // the group count itself, the largest u32 and one that is negative as int32
        {"ids_out_of_range", {3, 0xFFFFFFFFu, 1, 0x80000000u}, {"x", "y", "z"}, {{}, {2}, {}}},
        {"repeated_and_empty_names",
         {0, 1, 2, 3},
         {"steel", "", "steel", ""},
         {{0}, {1}, {2}, {3}}},
        {"no_groups", {0, 0, 0, 0}, {}, {}},
        {"two_digit_groups", {11, 10, 0, 5}, twelveNames, twelveGroups},
    };
}

TEST_F(ArchiveTest, MaterialGroupsBecomeFaceSetsAndNameProperties) {
    // animated, so the face sets' default sampling differs from the meshes' one
    CacheScene scene;
    scene.fps = 24;
    scene.poseCount = 3;
    const std::vector<FaceSetCase> cases = faceSetCases();
    for (const FaceSetCase& c : cases) {
        MeshScene mesh = gridMesh(c.mesh, 4, 1);
        mesh.faceMaterialIds = c.faceMaterialIds;
        mesh.materialNames = c.materialNames;
        mesh.poses = {identityPose(), translationPose(0, 1, 0), scalePose(3, 3, 3)};
        scene.meshes.push_back(mesh);
    }
    exportInProcess(scene);

    Abc::IArchive archive = openArchive(archivePath());
    ASSERT_EQ(archive.getTop().getNumChildren(), cases.size());
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const FaceSetCase& c = cases[i];
        SCOPED_TRACE(c.mesh);
        ASSERT_EQ(expectedFaceSets(scene.meshes[i]), c.expected)
            << "the fixture's gathering disagrees";
        AbcGeom::IPolyMesh mesh = meshAt(archive, i);
        expectMeshMatchesScene(mesh, scene.meshes[i], scene.axisMode, 3, 1);

        ASSERT_EQ(mesh.getNumChildren(), c.expected.size());
        const Abc::ICompoundProperty user = mesh.getSchema().getUserProperties();
        for (std::size_t k = 0; k < c.expected.size(); ++k) {
            const std::string name = "material_" + std::to_string(k);
            AbcGeom::IFaceSet faceSet(mesh, name);
            const Abc::Int32ArraySamplePtr faces = faceSet.getSchema().getValue().getFaces();
            EXPECT_EQ(std::vector<std::int32_t>(faces->get(), faces->get() + faces->size()),
                      c.expected[k])
                << name;
            EXPECT_EQ(faces->getDimensions().rank(), 1u) << name;
            EXPECT_EQ(Abc::IStringProperty(user, name + "_name").getValue(), c.materialNames[k])
                << name;
        }
    }
    // a mesh without groups has no user-properties compound at all
    AbcGeom::IPolyMesh bare = meshAt(archive, 4);
    EXPECT_EQ(bare.getSchema().getPropertyHeader(".userProperties"), nullptr);
    EXPECT_EQ(bare.getNumChildren(), 0u);
}

}  // namespace
}  // namespace qrv::testing
