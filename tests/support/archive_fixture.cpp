/*
 * Writes a scene as a cache, exports it and walks the resulting archive from the top object down
 * to single array items, recording gtest failures where it departs from the scene. The scene
 * itself is the reference: material groups are gathered again from its face ids, and points and
 * normals come from the reference helpers. A test exports first, then opens the archive, picks a
 * mesh by child index and hands it to the mesh check, which ends with the face sets. A failed
 * ASSERT_ leaves just the function it stands in, so a caller goes on after a helper has given up.
 */
#include "archive_fixture.h"

#include <Alembic/AbcCoreFactory/All.h>

#include <algorithm>
#include <cfloat>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <optional>
#include <sstream>

#include "reference_mesh.h"

namespace qrv::testing {

using namespace builder;

namespace {

// Compares `count` items of an array sample with the expected items, byte for
// byte, and names the first item that differs.
template <class T>
void expectSameItems(const std::vector<T>& expected, const AbcA::ArraySamplePtr& actual,
                     const std::string& what) {
    // The loop below reads expected.size() items through a raw pointer, so a null sample or
    // another item count must leave here first.
    ASSERT_TRUE(actual) << what << ": no sample";
    ASSERT_EQ(actual->size(), expected.size()) << what;
    // size() is the product of the dimensions, so a 2 by 3 sample would pass for six items; the
    // rank tells it from a flat list.
    ASSERT_EQ(actual->getDimensions().rank(), 1u) << what;
    const auto* bytes = static_cast<const unsigned char*>(actual->getData());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        // Bits are compared, not values: -0.0 differs from 0.0. T must therefore have no padding.
        // Item 2 of a V3f list starts at byte 2 * 12 = 24.
        if (std::memcmp(bytes + i * sizeof(T), &expected[i], sizeof(T)) != 0) {
            ADD_FAILURE() << what << ": item " << i << " differs";
            return;
        }
    }
}

// Compares by value with a uniform sampling of one second per sample from time 0, which Alembic
// keeps at index 0 of an archive.
void expectOnDefaultSampling(const AbcA::TimeSamplingPtr& sampling, const std::string& what) {
    ASSERT_TRUE(sampling) << what;
    EXPECT_TRUE(*sampling == AbcA::TimeSampling(1.0, 0.0)) << what << " is not on time sampling 0";
}

// Ties everything together by position: group k belongs to child material_k, property
// material_k_name and materialNames[k].
void expectFaceSets(AbcGeom::IPolyMesh mesh, const MeshScene& scene) {
    const std::string where = "mesh \"" + scene.name + "\"";
    const auto groups = expectedFaceSets(scene);
    std::vector<std::string> setNames;
    std::vector<std::string> propertyNamesExpected;
    // Two groups give material_0 and material_1, with material_0_name and material_1_name. The
    // comparisons that follow are ordered, so the archive must hold them in group order too.
    for (std::size_t k = 0; k < groups.size(); ++k) {
        setNames.push_back("material_" + std::to_string(k));
        propertyNamesExpected.push_back(setNames.back() + "_name");
    }
    EXPECT_EQ(childNames(mesh), setNames) << where << ": the face sets are its only children";

    AbcGeom::IPolyMeshSchema& schema = mesh.getSchema();
    const Abc::ICompoundProperty user = schema.getUserProperties();
    // Without groups the compound must be absent, not merely empty: the accessor and the header
    // lookup both have to find nothing.
    if (groups.empty()) {
        EXPECT_FALSE(user.valid()) << where;
        EXPECT_EQ(schema.getPropertyHeader(".userProperties"), nullptr) << where;
        return;
    }
    ASSERT_TRUE(user.valid()) << where << ": no .userProperties";
    EXPECT_EQ(propertyNames(user), propertyNamesExpected) << where;

    for (std::size_t k = 0; k < groups.size(); ++k) {
        const std::string what = where + ", " + setNames[k];
        // The child's metadata is checked before an IFaceSet is opened on it, so a child of
        // another kind ends the check with a message naming the group.
        ASSERT_TRUE(AbcGeom::IFaceSet::matches(mesh.getChildHeader(k).getMetaData())) << what;
        AbcGeom::IFaceSet faceSet(mesh, setNames[k]);
        AbcGeom::IFaceSetSchema& fs = faceSet.getSchema();
        EXPECT_EQ(fs.getNumSamples(), 1u) << what;
        expectOnDefaultSampling(fs.getTimeSampling(), what);
        EXPECT_EQ(fs.getFaceExclusivity(), AbcGeom::kFaceSetNonExclusive) << what;
        std::vector<std::string> fsProperties = propertyNames(fs);
        std::sort(fsProperties.begin(), fsProperties.end());
        EXPECT_EQ(fsProperties, (std::vector<std::string>{".faces", ".selfBnds"})) << what;
        const AbcGeom::IFaceSetSchema::Sample sample = fs.getValue();
        // A material that no face uses has an empty list here, and its sample must still exist,
        // with zero items.
        expectSameItems(groups[k], sample.getFaces(), what + " faces");
        // An empty Box3d has its minimum at DBL_MAX and its maximum at -DBL_MAX, so these are
        // bounds to which no point was added.
        const Abc::Box3d bounds = fs.getSelfBoundsProperty().getValue();
        EXPECT_EQ(bounds.min, Abc::V3d(DBL_MAX, DBL_MAX, DBL_MAX)) << what;
        EXPECT_EQ(bounds.max, Abc::V3d(-DBL_MAX, -DBL_MAX, -DBL_MAX)) << what;

        Abc::IStringProperty name(user, propertyNamesExpected[k]);
        EXPECT_TRUE(name.isScalar()) << what;
        EXPECT_EQ(name.getNumSamples(), 1u) << what;
        expectOnDefaultSampling(name.getTimeSampling(), what + "_name");
        EXPECT_EQ(name.getValue(), scene.materialNames[k]) << what;
    }
}

}  // namespace

// A failed export is recorded but does not stop the caller, which still gets whatever was printed.
std::string ArchiveTest::exportInProcess(const CacheScene& scene) {
    writeFile(cachePath(), buildCache(scene).bytes);
    const RunResult run = exportInThisProcess(cachePath(), archivePath(), Posing::kInLine);
    EXPECT_EQ(run.exitStatus, 0) << run.err;
    return run.out;
}

// Checks nothing itself: the result goes back as it is, so a test can also pass bytes that must
// make the export fail.
RunResult ArchiveTest::runOnCache(const std::string& bytes, ExportRoute route) {
    writeFile(cachePath(), bytes);
    return runExport(route, cachePath(), archivePath());
}

// The factory detects the format and hands it back in `type`, so another format that it can read
// still opens but counts as a failure. ASSERT_ cannot be used here, as it returns without a value.
Abc::IArchive openArchive(const std::string& path) {
    Alembic::AbcCoreFactory::IFactory factory;
    Alembic::AbcCoreFactory::IFactory::CoreType type = Alembic::AbcCoreFactory::IFactory::kUnknown;
    Abc::IArchive archive = factory.getArchive(path, type);
    EXPECT_TRUE(archive.valid()) << path;
    EXPECT_EQ(type, Alembic::AbcCoreFactory::IFactory::kOgawa) << path;
    return archive;
}

// Reads headers alone, without opening a child, and keeps the archive's order.
std::vector<std::string> childNames(const Abc::IObject& object) {
    std::vector<std::string> names;
    for (std::size_t i = 0; i < object.getNumChildren(); ++i) {
        names.push_back(object.getChildHeader(i).getName());
    }
    return names;
}

// Keeps the compound's own order; callers that care just about which names exist sort the result.
std::vector<std::string> propertyNames(const Abc::ICompoundProperty& compound) {
    std::vector<std::string> names;
    for (std::size_t i = 0; i < compound.getNumProperties(); ++i) {
        names.push_back(compound.getPropertyHeader(i).getName());
    }
    return names;
}

// The iterator gives entries in no set order, hence the sort. It does not descend into
// subdirectories, and it throws if `path` cannot be opened.
std::vector<std::string> directoryEntries(const std::string& path) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(path)) {
        names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

// The child is found by index but opened by name, which is what the IPolyMesh constructor takes
// beside the parent.
AbcGeom::IPolyMesh meshAt(Abc::IArchive archive, std::size_t index) {
    const Abc::IObject top = archive.getTop();
    EXPECT_LT(index, top.getNumChildren());
    EXPECT_TRUE(AbcGeom::IPolyMesh::matches(top.getChildHeader(index).getMetaData()))
        << "child " << index << " is not a PolyMesh";
    return AbcGeom::IPolyMesh(top, top.getChildHeader(index).getName());
}

void expectArchiveProperties(Abc::IArchive archive) {
    const Abc::ICompoundProperty properties = archive.getTop().getProperties();
    // Stops here on a mismatch, because the loop opens both properties by name.
    ASSERT_EQ(propertyNames(properties), (std::vector<std::string>{"qrv_writer", "qrv_units"}));
    const std::pair<const char*, const char*> expected[] = {
        {"qrv_writer", "Quorvane 1.3 / Alembic 1.8.8"}, {"qrv_units", "meters"}};
    for (const auto& [key, value] : expected) {
        Abc::IStringProperty property(properties, key);
        EXPECT_TRUE(property.isScalar()) << key;
        EXPECT_EQ(property.getDataType(), AbcA::DataType(Alembic::Util::kStringPOD, 1)) << key;
        EXPECT_EQ(property.getNumSamples(), 1u) << key;
        expectOnDefaultSampling(property.getTimeSampling(), key);
        // The check above uses a sampling built by the test; this one ties the property to the
        // entry that the archive itself holds at index 0.
        EXPECT_TRUE(*property.getTimeSampling() == *archive.getTimeSampling(0)) << key;
        EXPECT_EQ(property.getValue(), value) << key;
    }
    // the library's own version entry is the archive's only metadata
    const AbcA::MetaData metaData = archive.getPtr()->getMetaData();
    std::vector<std::string> keys;
    for (const auto& entry : metaData) {
        keys.push_back(entry.first);
    }
    EXPECT_EQ(keys, (std::vector<std::string>{"_ai_AlembicVersion"}));
}

// Face ids {0, 1, 0} with three material names give {0, 2}, {1} and {}. Each name gets a group,
// used or not, faces ascend within a group, and a face whose id has no name lands in none.
std::vector<std::vector<std::int32_t>> expectedFaceSets(const MeshScene& scene) {
    std::vector<std::vector<std::int32_t>> groups(scene.materialNames.size());
    for (std::size_t k = 0; k < groups.size(); ++k) {
        for (std::size_t f = 0; f < scene.faceMaterialIds.size(); ++f) {
            if (scene.faceMaterialIds[f] == k) {
                groups[k].push_back(static_cast<std::int32_t>(f));
            }
        }
    }
    return groups;
}

// `samples` must not exceed the number of poses in the scene, since poses.at() throws beyond them.
void expectMeshMatchesScene(const AbcGeom::IPolyMesh& meshIn, const MeshScene& scene,
                            std::uint32_t axisMode, std::size_t samples,
                            std::uint32_t timeSamplingIndex) {
    // A copy, because the schema is used through a non-const reference, which the const parameter
    // would not give.
    AbcGeom::IPolyMesh mesh = meshIn;
    const std::string where = "mesh \"" + scene.name + "\"";
    ASSERT_TRUE(mesh.valid()) << where;
    EXPECT_EQ(mesh.getName(), scene.name);
    std::vector<std::string> objectProperties = propertyNames(mesh.getProperties());
    EXPECT_EQ(objectProperties, (std::vector<std::string>{".geom"})) << where;

    AbcGeom::IPolyMeshSchema& schema = mesh.getSchema();
    ASSERT_EQ(schema.getNumSamples(), samples) << where;
    const AbcA::TimeSamplingPtr frameRate = mesh.getArchive().getTimeSampling(timeSamplingIndex);
    ASSERT_TRUE(frameRate);
    EXPECT_TRUE(*schema.getTimeSampling() == *frameRate) << where;
    EXPECT_TRUE(*schema.getPositionsProperty().getTimeSampling() == *frameRate) << where;

    std::vector<std::string> expectedProperties = {"P",         ".faceIndices", ".faceCounts",
                                                   ".selfBnds", "uv",           "N"};
    if (!scene.materialNames.empty()) {
        expectedProperties.push_back(".userProperties");
    }
    // Both lists are sorted, so what counts is which properties exist, not the order in which they
    // were made.
    std::sort(expectedProperties.begin(), expectedProperties.end());
    std::vector<std::string> schemaProperties = propertyNames(schema);
    std::sort(schemaProperties.begin(), schemaProperties.end());
    EXPECT_EQ(schemaProperties, expectedProperties) << where << ": nothing else on the schema";

    AbcGeom::IV2fGeomParam uvs = schema.getUVsParam();
    AbcGeom::IN3fGeomParam normals = schema.getNormalsParam();
    ASSERT_TRUE(uvs.valid() && normals.valid()) << where;
    // Facevarying means one value per face corner. Without an index array the values stand in
    // corner order, so the loop can compare them directly with the scene's.
    EXPECT_EQ(uvs.getScope(), AbcGeom::kFacevaryingScope) << where;
    EXPECT_EQ(normals.getScope(), AbcGeom::kFacevaryingScope) << where;
    EXPECT_FALSE(uvs.isIndexed()) << where;
    EXPECT_FALSE(normals.isIndexed()) << where;
    EXPECT_EQ(uvs.getNumSamples(), samples) << where;
    EXPECT_EQ(normals.getNumSamples(), samples) << where;

    for (std::size_t s = 0; s < samples; ++s) {
        const std::string what =
            where + ", sample " + std::to_string(s) + ", axisMode " + std::to_string(axisMode);
        // Selects by sample number, not by time. The cast picks that constructor; an unsigned size
        // would fit the one taking a time equally well.
        const Abc::ISampleSelector selector(static_cast<Abc::index_t>(s));
        const AbcGeom::IPolyMeshSchema::Sample sample = schema.getValue(selector);
        const std::vector<Imath::V3f> positions =
            reference::posedPoints(scene, scene.poses.at(s), axisMode);
        // Without this stop, an empty expectation would match an empty sample and the run would
        // prove nothing.
        ASSERT_FALSE(positions.empty()) << what << ": test data must pose to finite values";
        expectSameItems(positions, sample.getPositions(), what + " P");
        // Topology is compared in each sample although it does not change, so a later sample that
        // loses or alters it is noticed.
        expectSameItems(std::vector<std::int32_t>(scene.faceIndices), sample.getFaceIndices(),
                        what + " .faceIndices");
        expectSameItems(std::vector<std::int32_t>(scene.faceCounts), sample.getFaceCounts(),
                        what + " .faceCounts");
        expectSameItems(scene.uvs, uvs.getValueProperty().getValue(selector), what + " uv");
        expectSameItems(reference::posedNormals(scene, scene.poses.at(s), axisMode),
                        normals.getValueProperty().getValue(selector), what + " N");

        // exactly the box of this sample's points, so it moves with the pose
        Abc::Box3d box;
        // A float widens to double without rounding, so the corners can be compared exactly.
        // Points (0, 1, 0) and (2, 0, 0) give the box (0, 0, 0) to (2, 1, 0).
        for (const Imath::V3f& p : positions) {
            box.extendBy(Abc::V3d(p.x, p.y, p.z));
        }
        EXPECT_EQ(sample.getSelfBounds().min, box.min) << what;
        EXPECT_EQ(sample.getSelfBounds().max, box.max) << what;
    }
    expectFaceSets(mesh, scene);
}

}  // namespace qrv::testing
