// The bundled sample exported and read back by Alembic's own tools, which
// share no code with the exporter's inspection.
#include <cctype>
#include <cstddef>
#include <cstdint>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <Alembic/AbcCoreOgawa/All.h>
#include <Alembic/AbcGeom/All.h>
#include <gtest/gtest.h>

#include "test_files.h"

namespace {

using qrv::testing::runExporter;
using qrv::testing::runProgram;
using qrv::testing::RunResult;
using qrv::testing::ScratchDir;

bool toolMissing(const std::string& path) {
    return path.empty() || path.find("NOTFOUND") != std::string::npos;
}

// Drops the terminal colour sequences (ESC [ digits and semicolons m) that the
// tools print.
std::string withoutColours(const std::string& text) {
    std::string plain;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\x1b' && i + 1 < text.size() && text[i + 1] == '[') {
            std::size_t end = i + 2;
            while (end < text.size() &&
                   (std::isdigit(static_cast<unsigned char>(text[end])) || text[end] == ';')) {
                ++end;
            }
            if (end < text.size() && text[end] == 'm') {
                i = end;
                continue;
            }
        }
        plain.push_back(text[i]);
    }
    return plain;
}

// Full object path -> schema, for every object of the sample.
const std::map<std::string, std::string>& sampleObjects() {
    static const std::map<std::string, std::string> objects = {
        {"/turntable_box", "AbcGeom_PolyMesh_v1"},
        {"/turntable_box/material_0", "AbcGeom_FaceSet_v1"},
        {"/turntable_box/material_1", "AbcGeom_FaceSet_v1"},
        {"/turntable_box/material_2", "AbcGeom_FaceSet_v1"},
        {"/turntable_box/material_3", "AbcGeom_FaceSet_v1"},
        {"/ground", "AbcGeom_PolyMesh_v1"},
        {"/ground/material_0", "AbcGeom_FaceSet_v1"},
        {"/hut", "AbcGeom_PolyMesh_v1"},
        {"/hut/material_0", "AbcGeom_FaceSet_v1"},
        {"/hut/material_1", "AbcGeom_FaceSet_v1"},
    };
    return objects;
}

// `abcls -r -l` prints "/parent:" and then one "schema name" line per child.
std::map<std::string, std::string> parseListing(const std::string& listing) {
    std::map<std::string, std::string> objects;
    std::istringstream lines(withoutColours(listing));
    std::string line;
    std::string parent;
    while (std::getline(lines, line)) {
        if (!line.empty() && line.back() == ':') {
            parent = line.substr(0, line.size() - 1);
            if (parent == "/") {
                parent.clear();
            }
            continue;
        }
        std::istringstream words(line);
        std::string schema;
        std::string name;
        if (words >> schema >> name) {
            objects[parent + "/" + name] = schema;
        }
    }
    return objects;
}

// `abctree` draws the hierarchy below a first line for the top object; a
// child's name follows "--", and each level indents by about five columns
// (one fewer below a last child).
std::map<std::string, std::string> parseTree(const std::string& tree) {
    std::map<std::string, std::string> paths;
    std::istringstream lines(tree);
    std::string line;
    std::vector<std::string> stack;
    bool top = true;
    while (std::getline(lines, line)) {
        if (!line.empty() && line.back() == '\r') {
            line.pop_back();
        }
        if (top) {
            top = false;
            continue;
        }
        const std::size_t marker = line.find("--");
        if (marker == std::string::npos || marker < 2) {
            continue;
        }
        const std::size_t depth = (marker + 1) / 5;
        stack.resize(depth);
        stack.push_back(line.substr(marker + 2));
        std::string path;
        for (const std::string& name : stack) {
            path += "/" + name;
        }
        paths[path] = "";
    }
    return paths;
}

class BundledSample : public ::testing::Test {
protected:
    void SetUp() override {
        const RunResult make = runProgram(QRV_MAKE_SAMPLE, {dir_.file("sample.bin")});
        ASSERT_EQ(make.exitStatus, 0) << make.err;
        const RunResult run = runExporter({dir_.file("sample.bin"), archive()});
        ASSERT_EQ(run.exitStatus, 0) << run.err;
        EXPECT_EQ(run.err, "");
        EXPECT_EQ(run.out, "Alembic Ogawa export completed: 3 meshes, 48 poses at 24 FPS.\n");
    }

    std::string archive() const { return dir_.file("sample.abc"); }

    ScratchDir dir_;
};

TEST_F(BundledSample, AbclsListsEveryMeshAndFaceSet) {
    if (toolMissing(QRV_ABCLS)) {
        GTEST_SKIP() << "abcls not found";
    }
    const RunResult listing = runProgram(QRV_ABCLS, {"-r", "-l", archive()});
    ASSERT_EQ(listing.exitStatus, 0) << listing.err;
    // abcls reports a broken archive on its output and still exits 0
    EXPECT_EQ(listing.out.find("error"), std::string::npos) << listing.out;
    EXPECT_EQ(parseListing(listing.out), sampleObjects()) << listing.out;
}

TEST_F(BundledSample, AbctreeShowsTheSameHierarchy) {
    if (toolMissing(QRV_ABCTREE)) {
        GTEST_SKIP() << "abctree not found";
    }
    const RunResult tree = runProgram(QRV_ABCTREE, {archive()});
    ASSERT_EQ(tree.exitStatus, 0) << tree.err;
    std::map<std::string, std::string> expected;
    for (const auto& object : sampleObjects()) {
        expected[object.first] = "";
    }
    EXPECT_EQ(parseTree(tree.out), expected) << tree.out;
}

// Alembic's front faces wind clockwise, seen from the side their normals
// point to, and readers that cull back faces or show face orientation trust
// it: every face of every sample of the sample archive turns clockwise around
// each of its corner normals.
TEST_F(BundledSample, FacesAreClockwiseAroundTheirNormals) {
    namespace Abc = Alembic::Abc;
    namespace AbcGeom = Alembic::AbcGeom;
    Abc::IArchive reader(Alembic::AbcCoreOgawa::ReadArchive(), archive());
    const Abc::IObject top = reader.getTop();
    ASSERT_EQ(top.getNumChildren(), 3u);
    for (std::size_t m = 0; m < top.getNumChildren(); ++m) {
        AbcGeom::IPolyMesh mesh(top, top.getChildHeader(m).getName());
        AbcGeom::IPolyMeshSchema& schema = mesh.getSchema();
        for (std::size_t s = 0; s < schema.getNumSamples(); ++s) {
            const Abc::ISampleSelector selector(static_cast<Abc::index_t>(s));
            const AbcGeom::IPolyMeshSchema::Sample sample = schema.getValue(selector);
            const auto normals = schema.getNormalsParam().getValueProperty().getValue(selector);
            const Imath::V3f* points = sample.getPositions()->get();
            const std::int32_t* indices = sample.getFaceIndices()->get();
            const std::int32_t* counts = sample.getFaceCounts()->get();
            std::size_t corner = 0;
            for (std::size_t f = 0; f < sample.getFaceCounts()->size(); ++f) {
                const auto n = static_cast<std::size_t>(counts[f]);
                // Newell's normal: counter-clockwise turns give a positive one
                Imath::V3d turning(0, 0, 0);
                for (std::size_t c = 0; c < n; ++c) {
                    const Imath::V3d a(points[indices[corner + c]]);
                    const Imath::V3d b(points[indices[corner + (c + 1) % n]]);
                    turning += Imath::V3d((a.y - b.y) * (a.z + b.z), (a.z - b.z) * (a.x + b.x),
                                          (a.x - b.x) * (a.y + b.y));
                }
                for (std::size_t c = 0; c < n; ++c) {
                    const Imath::V3d normal((*normals)[corner + c]);
                    EXPECT_LT(turning.dot(normal), -1e-6)
                        << top.getChildHeader(m).getName() << ", sample " << s << ", face " << f
                        << ", corner " << c;
                }
                corner += n;
            }
        }
    }
}

}  // namespace
