// Mesh objects and their samples: posed positions and normals in both axis
// modes, topology and UVs passed through untouched, bounds per sample, names.
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "archive_fixture.h"

namespace qrv::testing {

using namespace builder;

namespace {

// Copies the bit pattern instead of converting the number, so 0x7fc01234 becomes a quiet NaN whose
// payload 0x1234 can be looked for after the round trip.
float floatFromBits(std::uint32_t bits) {
    float value = 0.0f;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

// A triangle and a quad sharing an edge, with corner normals that exercise the
// renormalisation (zero, tiny, not unit length) and UVs that no float
// arithmetic would leave alone (a NaN with payload, -0, a subnormal, infinity).
MeshScene poseProbeMesh() {
    MeshScene mesh;
    mesh.name = "probe";
    // Float64 values, some of which float32 can't hold: 1/3 gets rounded and 1e39 lies above the
    // largest float, about 3.4e38.
    mesh.restPositions = {
        {1, 2, 3}, {0, 0, 0}, {-0.5, 0.1, 1.0 / 3.0}, {3, 1, 1e-7}, {1e39, -2.5, 0.3}};
    // The counts split the seven indices into the triangle 0 1 2 and the quad 1 3 4 2, which share
    // the edge 1-2. Normals and UVs are per corner, so both lists below need seven entries in this
    // order.
    mesh.faceCounts = {3, 4};
    mesh.faceIndices = {0, 1, 2, 1, 3, 4, 2};
    const float c = static_cast<float>(1.0 / std::sqrt(2.0));
    mesh.normals = {{0, 1, 0},      {c, c, 0},          {0, 0, 0}, {1e-20f, 0, 0},
                    {1e-25f, 0, 0}, {0.1f, 0.2f, 0.3f}, {0, 0, -1}};
    mesh.uvs = {{0.25f, 0.75f},
                {floatFromBits(0x7fc01234u), -0.0f},
                {1e-40f, std::numeric_limits<float>::infinity()},
                {-3.5f, 2.0f},
                {0.1f, 0.9f},
                {1.0f, 1.0f},
                {0.0f, 0.0f}};
    mesh.materialNames = {"skin"};
    mesh.faceMaterialIds = {0, 0};

    // Element [2] adds x to the posed z, [9] adds z to the posed y and [10] scales z, so the upper
    // 3x3 part is no longer a pure rotation.
    PoseMatrix general = rotateZTranslatePose(0.3, 1.5, -2.25, 7.0);
    general.getValue()[2] = 0.125;
    general.getValue()[9] = -0.4;
    general.getValue()[10] = 1.7;
    PoseMatrix junkColumn = general;  // the fourth column takes no part
    // Elements 3, 7, 11 and 15 hold w in this row-vector layout. A divide by w would turn the
    // points into NaN, so sample 5 has to equal sample 4.
    junkColumn.getValue()[3] = std::numeric_limits<double>::quiet_NaN();
    junkColumn.getValue()[7] = 5.0;
    junkColumn.getValue()[11] = 0.0;
    junkColumn.getValue()[15] = std::numeric_limits<double>::quiet_NaN();
    // 0.1 * 3 - 0.3 rounds by steps to 2^-54
    const PoseMatrix cancelling(0.1, 0.1, 0.1, 0, 0, 0, 0, 0, 0, 0, 0, 0, -0.3, -0.3, -0.3, 1);
    // The test picks samples by their place in this list (0 identity, 1 translation, 2 and 3
    // scales, 6 cancelling) and sets poseCount to 7, so a pose added or moved here means changing
    // it too.
    mesh.poses = {identityPose(),
                  translationPose(10, 20, 30),
                  scalePose(2, 2, 2),
                  scalePose(2, 1, 1),
                  general,
                  junkColumn,
                  cancelling};
    return mesh;
}

// The parameter is the axis mode of the exported scene.
class MeshSamplesTest : public ArchiveTest, public ::testing::WithParamInterface<std::uint32_t> {};

TEST_P(MeshSamplesTest, PosesTopologyAndUvsRoundTrip) {
    const std::uint32_t axisMode = GetParam();
    CacheScene scene;
    scene.axisMode = axisMode;
    scene.poseCount = 7;
    MeshScene still = boxMesh("still");
    // One pose in a cache of seven: the mesh must come out with one sample, not seven copies.
    still.poses = {rotateZTranslatePose(-1.1, 0.25, 4, -8)};
    scene.meshes = {poseProbeMesh(), still};
    exportInProcess(scene);

    Abc::IArchive archive = openArchive(archivePath());
    expectMeshMatchesScene(meshAt(archive, 0), scene.meshes[0], axisMode, 7, 1);
    expectMeshMatchesScene(meshAt(archive, 1), scene.meshes[1], axisMode, 1, 1);

    // a few values written out, independent of the reference
    AbcGeom::IPolyMesh probe = meshAt(archive, 0);
    AbcGeom::IPolyMeshSchema& schema = probe.getSchema();
    // The lambda returns the vector by value, so nothing points into the array sample once that
    // temporary is released.
    const auto point = [&](std::size_t sample, std::size_t i) {
        return (*schema.getValue(Abc::ISampleSelector(static_cast<Abc::index_t>(sample)))
                     .getPositions())[i];
    };
    const auto normal = [&](std::size_t sample, std::size_t i) {
        return (*schema.getNormalsParam().getValueProperty().getValue(
            Abc::ISampleSelector(static_cast<Abc::index_t>(sample))))[i];
    };
    // Mode 1 turns z-up into y-up by mapping (x, y, z) to (x, z, -y), so (1, 2, 3) becomes (1, 3,
    // -2); mode 2 keeps the axes as they are.
    const bool yUp = axisMode == 1;
    EXPECT_EQ(point(0, 0), yUp ? Imath::V3f(1, 3, -2) : Imath::V3f(1, 2, 3));
    EXPECT_EQ(point(1, 0), yUp ? Imath::V3f(11, 33, -22) : Imath::V3f(11, 22, 33));
    EXPECT_EQ(point(2, 0), yUp ? Imath::V3f(2, 6, -4) : Imath::V3f(2, 4, 6));
    EXPECT_EQ(point(0, 4).x, std::numeric_limits<float>::infinity());  // 1e39 in float64
    // Point 3 has x = 3. In doubles 0.1 * 3 rounds up to 0.30000000000000004, and subtracting 0.3
    // leaves 2^-54. A fused multiply-add would skip the first rounding and give 2^-55, so this
    // pins the order of the arithmetic.
    EXPECT_EQ(point(6, 3), Imath::V3f(0x1p-54f, 0x1p-54f, yUp ? -0x1p-54f : 0x1p-54f));
    EXPECT_EQ(normal(0, 0), yUp ? Imath::V3f(0, 0, -1) : Imath::V3f(0, 1, 0));
    EXPECT_EQ(normal(1, 0), normal(0, 0));  // translation leaves normals
    // The input length 1e-20 is still scaled up to 1, while 1e-25 on the next corner stays as it
    // was, so the cut-off for renormalising lies between them. Equality takes -0.0 and 0.0 as the
    // same; the sign is tested by signbit below.
    EXPECT_EQ(normal(0, 3), yUp ? Imath::V3f(1, 0, -0.0f) : Imath::V3f(1, 0, 0));
    EXPECT_EQ(normal(0, 4).x, static_cast<float>(1e-25));
    EXPECT_EQ(std::signbit(normal(0, 2).z), yUp);  // the zero normal's -0.0
    if (!yUp) {
        // Scaling x by 2 turns (c, c, 0) into (2, 1, 0) / sqrt(5) = (0.894, 0.447, 0). Normals
        // thus go through the matrix itself; its inverse transpose would give (0.447, 0.894, 0).
        EXPECT_NEAR(normal(3, 1).x, 0.8944272, 1e-7);
        EXPECT_NEAR(normal(3, 1).y, 0.4472136, 1e-7);
    }
    // the bounds follow the points of each sample
    EXPECT_NE(schema.getValue(Abc::ISampleSelector(Abc::index_t{0})).getSelfBounds().min,
              schema.getValue(Abc::ISampleSelector(Abc::index_t{1})).getSelfBounds().min);
}

INSTANTIATE_TEST_SUITE_P(AxisModes, MeshSamplesTest, ::testing::Values(1u, 2u),
                         [](const auto& test) { return "axisMode" + std::to_string(test.param); });

// Spaces, control characters, 300 bytes and a byte that is not valid UTF-8 have to survive without
// trimming, escaping or shortening.
TEST_F(ArchiveTest, MeshNamesAreKeptByteForByte) {
    // The literals are split because a hex escape takes in the hex digits that follow: "\xaf"
    // joined to "c" would read as one escape. The last name gives its length of 5 explicitly.
    const std::vector<std::string> names = {"Body",
                                            "left arm.001",
                                            "\xc3\xbc"
                                            "n"
                                            "\xc3\xaf"
                                            "c"
                                            "\xc3\xb8"
                                            "d"
                                            "\xc3\xa9",
                                            " spaced name ",
                                            std::string(300, 'x'),
                                            "tab\there",
                                            "semi;colon:and|pipe",
                                            std::string("raw\x01\xff", 5)};
    CacheScene scene;
    for (const std::string& name : names) {
        scene.meshes.push_back(triangleMesh(name));
    }
    exportInProcess(scene);

    Abc::IArchive archive = openArchive(archivePath());
    // Compares the order as well, which the loop below relies on when it pairs child i with scene
    // mesh i.
    EXPECT_EQ(childNames(archive.getTop()), names);
    for (std::size_t i = 0; i < names.size(); ++i) {
        expectMeshMatchesScene(meshAt(archive, i), scene.meshes[i], scene.axisMode, 1, 1);
    }
}

}  // namespace
}  // namespace qrv::testing
