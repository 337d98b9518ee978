// The inspection line on archives written here with Alembic's own writing API,
// including shapes that the export never makes: other object kinds, nested
// meshes, indexed UVs, changing topology, odd names and unsampled meshes.
#include <cmath>
#include <cstdint>
#include <exception>
#include <functional>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include <Alembic/Abc/All.h>
#include <Alembic/AbcCoreOgawa/All.h>
#include <Alembic/AbcGeom/All.h>
#include <gtest/gtest.h>

#include "cache_builder.h"
#include "inspect/inspect_archive.h"
#include "report/failure_report.h"
#include "test_files.h"

namespace {

namespace Abc = Alembic::Abc;
namespace AbcGeom = Alembic::AbcGeom;
using qrv::builder::writeFile;
using qrv::testing::runExporter;
using qrv::testing::RunResult;
using qrv::testing::ScratchDir;

// Compared word for word with the exception text from inspectArchive and, with a newline added,
// with the program's error output, so a change of wording there must be made here too.
constexpr char kCannotOpen[] = "Alembic archive could not be opened";
constexpr float kInf = std::numeric_limits<float>::infinity();

// None leaves the sample's UVs unset, Plain stores one value per face corner, and Indexed stores
// two values that the corners share through an index array.
enum class Uvs { None, Plain, Indexed };

// One sample of a written mesh: its points and its polygons' corner counts;
// the corners run through the points in order.
struct MeshSample {
    std::vector<Imath::V3f> points;
    std::vector<std::int32_t> faceCounts;
};

// All points in a single polygon (none when there are no points).
MeshSample polygon(std::vector<Imath::V3f> points) {
    // The parameter is moved from here, so the code below must read sample.points and not points.
    MeshSample sample{std::move(points), {}};
    // Without this test an empty sample would get one face of zero corners, and its face count
    // would be 1 where the tests expect 0.
    if (!sample.points.empty()) {
        sample.faceCounts.push_back(static_cast<std::int32_t>(sample.points.size()));
    }
    return sample;
}

// Writes one archive sample per element of samples, in order. An empty list would create the mesh
// object without any sample. A sample that has face corners must have at least one point, because
// corner indices are taken modulo the point count.
void addMesh(Abc::OObject parent, const std::string& name, const std::vector<MeshSample>& samples,
             Uvs uvs = Uvs::None) {
    AbcGeom::OPolyMesh mesh(parent, name);
    AbcGeom::OPolyMeshSchema& schema = mesh.getSchema();
    for (const MeshSample& s : samples) {
        std::vector<std::int32_t> indices;
        for (const std::int32_t corners : s.faceCounts) {
            for (std::int32_t c = 0; c < corners; ++c) {
                // The size before the push is the running corner number over the whole mesh, and
                // it wraps at the point count. With 4 points and faces {4, 3} the indices are 0,
                // 1, 2, 3 and then 0, 1, 2.
                indices.push_back(static_cast<std::int32_t>(indices.size() % s.points.size()));
            }
        }
        // The array samples point into the vectors and do not copy them, so indices, s and the UV
        // vectors below must stay alive until schema.set has run. That is why the UV vectors are
        // declared outside the branches that use them.
        AbcGeom::OPolyMeshSchema::Sample sample(Abc::P3fArraySample(s.points),
                                                Abc::Int32ArraySample(indices),
                                                Abc::Int32ArraySample(s.faceCounts));
        const std::vector<Imath::V2f> cornerUvs(indices.size(), Imath::V2f(0.25f, 0.75f));
        const std::vector<Imath::V2f> uvValues = {{0, 0}, {1, 1}};
        std::vector<std::uint32_t> uvIndices;
        for (std::size_t c = 0; c < indices.size(); ++c) {
            // Alternates between the two UV values: three corners get 0, 1, 0.
            uvIndices.push_back(static_cast<std::uint32_t>(c % 2));
        }
        if (uvs == Uvs::Plain) {
            sample.setUVs(AbcGeom::OV2fGeomParam::Sample(Abc::V2fArraySample(cornerUvs),
                                                         AbcGeom::kFacevaryingScope));
        } else if (uvs == Uvs::Indexed) {
            sample.setUVs(AbcGeom::OV2fGeomParam::Sample(Abc::V2fArraySample(uvValues),
                                                         Abc::UInt32ArraySample(uvIndices),
                                                         AbcGeom::kFacevaryingScope));
        }
        schema.set(sample);
    }
}

// A single-sample mesh of one point.
void addPointMesh(Abc::OObject parent, const std::string& name, const Imath::V3f& point) {
    // The point becomes a polygon with a single corner, so such a mesh counts one vertex and one
    // face, and its sums are the point's own coordinates.
    addMesh(parent, name, {polygon({point})});
}

// The archive is completed when the local OArchive and the objects made by fill are destroyed, so
// fill must not keep a handle beyond its call. After the return the file can be opened for
// reading. An existing file at path is replaced, which lets the loops below reuse one path.
void writeArchive(const std::string& path, const std::function<void(Abc::OObject)>& fill) {
    Abc::OArchive archive(Alembic::AbcCoreOgawa::WriteArchive(), path);
    fill(archive.getTop());
}

// One entry of the summary, with the sums given as their text.
std::string entry(const std::string& name, int samples, const std::string& firstSum, int vertices,
                  int faces, const std::string& lastSum, bool uvs) {
    // The name goes in as given, so a caller must pass it already escaped for JSON. The key order
    // matters because the tests compare whole lines of text, not parsed values.
    return "{\"name\":\"" + name + "\",\"samples\":" + std::to_string(samples) +
           ",\"first_sum\":" + firstSum + ",\"vertices\":" + std::to_string(vertices) +
           ",\"faces\":" + std::to_string(faces) + ",\"last_sum\":" + lastSum +
           ",\"uvs\":" + (uvs ? "true" : "false") + "}";
}

std::string summary(const std::string& entries) { return "{\"meshes\":[" + entries + "]}\n"; }

void expectSummary(const RunResult& run, const std::string& line) {
    EXPECT_EQ(run.exitStatus, 0) << run.err;
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(run.out, line);
}

// What one inspection inside the test process wrote and how it ended. The flag is separate from
// the text, so a failure with an empty message still counts as one.
struct InProcess {
    std::string out;
    std::string failure;
    bool failed = false;
};

InProcess inspectInProcess(const std::string& path) {
    InProcess result;
    std::ostringstream out;
    try {
        // The return value is checked only when the call returns; an exception skips the check and
        // is recorded below.
        EXPECT_EQ(qrv::inspectArchive(path, out), 0);
    } catch (const std::exception& failure) {
        result.failed = true;
        result.failure = failure.what();
    }
    // Read after the try block, so that output written before an exception is kept for the tests
    // of partial lines.
    result.out = out.str();
    return result;
}

// GoogleTest makes a new fixture object for each test, so tests do not share a directory. Within
// one test the archive path stays the same, and each case must write its archive before it
// inspects.
class Inspect : public ::testing::Test {
protected:
    std::string archive() const { return dir_.file("test.abc"); }
    RunResult inspect() const { return runExporter({"--inspect", archive()}); }

    ScratchDir dir_;
};

TEST_F(Inspect, NoPolyMeshDirectlyBelowTheTopGivesAnEmptyList) {
    const std::vector<std::function<void(Abc::OObject)>> archives = {
        [](Abc::OObject) {},
        [](Abc::OObject top) { AbcGeom::OXform xform(top, "xform"); },
        [](Abc::OObject top) {
            // A plain object, a transform and a points object are direct children but not polygon
            // meshes. The mesh below the transform is one level too deep to be listed.
            Abc::OObject group(top, "group");
            AbcGeom::OXform xform(top, "xform");
            addMesh(xform, "nested", {polygon({{1, 2, 3}})});
            AbcGeom::OPoints points(top, "points");
        },
    };
    for (std::size_t i = 0; i < archives.size(); ++i) {
        SCOPED_TRACE(i);
        writeArchive(archive(), archives[i]);
        expectSummary(inspect(), "{\"meshes\":[]}\n");
    }
}

TEST_F(Inspect, EntriesFollowChildOrderSkippingOtherKinds) {
    writeArchive(archive(), [](Abc::OObject top) {
        addMesh(top, "zeta", {polygon({{1, 2, 3}, {4, 5, 6}})});
        AbcGeom::OXform xform(top, "xform");
        // Its sum would be [7,7,7], so it would be noticed if the inspection went down into
        // transforms.
        addMesh(xform, "hidden", {polygon({{7, 7, 7}})});
        addMesh(top, "alpha", {polygon({{-1, 0.5f, 0}}), polygon({{2, 0.5f, 8}})});
    });
    expectSummary(inspect(), summary(entry("zeta", 1, "[5,7,9]", 2, 1, "[5,7,9]", false) + "," +
                                     entry("alpha", 2, "[-1,0.5,0]", 1, 1, "[2,0.5,8]", false)));
}

TEST_F(Inspect, CountsComeFromTheFirstSampleAndSumsFromFirstAndLast) {
    writeArchive(archive(), [](Abc::OObject top) {
        // The three samples differ in points and faces, so a value taken from the wrong one shows.
        // The first sums to [1,1,1] with 3 points and 1 face. The middle would give [45,45,45].
        // The last gives x = 2+0+0+1 = 3, y = 0+3+0+1 = 4 and z = 0+0+4+1 = 5, while its own 4
        // points and 2 faces must not appear.
        addMesh(top, "changing",
                {
                    {{{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}, {3}},
                    {{{9, 9, 9}, {9, 9, 9}, {9, 9, 9}, {9, 9, 9}, {9, 9, 9}}, {3, 3, 4}},
                    {{{2, 0, 0}, {0, 3, 0}, {0, 0, 4}, {1, 1, 1}}, {4, 3}},
                });
        // With no points in the first sample, its sums and both counts are 0, yet the last sum
        // still comes from the second sample.
        addMesh(top, "empty_first", {polygon({}), polygon({{1, 2, 3}})});
    });
    expectSummary(inspect(), summary(entry("changing", 3, "[1,1,1]", 3, 1, "[3,4,5]", false) + "," +
                                     entry("empty_first", 2, "[0,0,0]", 0, 0, "[1,2,3]", false)));
}

TEST_F(Inspect, UvsReportedForPlainAndIndexedForms) {
    writeArchive(archive(), [](Abc::OObject top) {
        const std::vector<MeshSample> triangle = {polygon({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}})};
        addMesh(top, "none", triangle, Uvs::None);
        addMesh(top, "plain", triangle, Uvs::Plain);
        addMesh(top, "indexed", triangle, Uvs::Indexed);
    });
    expectSummary(inspect(), summary(entry("none", 1, "[1,1,0]", 3, 1, "[1,1,0]", false) + "," +
                                     entry("plain", 1, "[1,1,0]", 3, 1, "[1,1,0]", true) + "," +
                                     entry("indexed", 1, "[1,1,0]", 3, 1, "[1,1,0]", true)));
}

struct SumCase {
    const char* label;
    std::vector<float> xs;  // x of each point, in point order
    const char* text;
};

TEST_F(Inspect, SumsAreAddedInFloat32InPointOrder) {
    const float zero = 0.0f;
    // Order and width both matter here. The float32 spacing at 1e8 is 8, so a thousand ones added
    // one by one after it vanish, but their total of 1000 added in one step survives. A double
    // accumulator would print 1.00001e+08 for both orders, and would bring the cancelled overflow
    // back to 3e+38 instead of leaving it infinite.
    const SumCase cases[] = {
        {"ten tenths", std::vector<float>(10, 0.1f), "1"},
        // 1 is below half the float32 spacing at 1e8, so each addition is lost
        {"large first",
         [] {
             std::vector<float> v{1e8f};
             v.resize(1001, 1.0f);
             return v;
         }(),
         "1e+08"},
        {"large last",
         [] {
             std::vector<float> v(1000, 1.0f);
             v.push_back(1e8f);
             return v;
         }(),
         "1.00001e+08"},
        // finite points whose float32 sum overflows
        {"overflow", {3e38f, 3e38f}, "null"},
        {"cancelled overflow", {3e38f, 3e38f, -3e38f}, "null"},
        // the accumulator starts at +0
        {"negative zero", {-zero}, "0"},
        {"inf", {1.0f, kInf}, "null"},
        {"minus inf", {-kInf}, "null"},
        {"nan", {std::nanf("")}, "null"},
        {"inf minus inf", {kInf, -kInf}, "null"},
    };
    for (const SumCase& c : cases) {
        SCOPED_TRACE(c.label);
        writeArchive(archive(), [&c](Abc::OObject top) {
            std::vector<Imath::V3f> points;
            for (const float x : c.xs) {
                // The y and z values are negative powers of two, so their float32 sums are exact
                // at these point counts and equal the products computed below. For 1001 points
                // they are 500.5 and -250.25. They also show that a null in x leaves the other two
                // axes as numbers.
                points.emplace_back(x, 0.5f, -0.25f);
            }
            addMesh(top, "m", {polygon(points)});
        });
        std::ostringstream yz;
        yz << static_cast<double>(0.5f * static_cast<float>(c.xs.size())) << ','
           << static_cast<double>(-0.25f * static_cast<float>(c.xs.size()));
        // The mesh has one sample, so the same text serves as first and last sum.
        const std::string sums = std::string("[") + c.text + "," + yz.str() + "]";
        expectSummary(inspect(),
                      summary(entry("m", 1, sums, static_cast<int>(c.xs.size()), 1, sums, false)));
    }
}

struct NumberCase {
    float value;
    const char* text;
};

// One single-point mesh per value: the sum is the value itself.
TEST_F(Inspect, SumsUseTheStreamsDefaultFormatting) {
    // The default format keeps six significant digits and drops trailing zeros. 123456 is printed
    // in full, while 1234567 becomes 1.23457e+06. 999999.5 rounds up to seven digits and so
    // switches to 1e+06. On the small side 0.0001 is still fixed notation and 0.00001 is not.
    const NumberCase cases[] = {
        {0.0f, "0"},
        {2.5f, "2.5"},
        {0.1f, "0.1"},
        {100000.0f, "100000"},
        {123456.0f, "123456"},
        {1000000.0f, "1e+06"},
        {1234567.0f, "1.23457e+06"},
        {999999.5f, "1e+06"},
        {0.0001f, "0.0001"},
        {0.00001f, "1e-05"},
        {0.000123456f, "0.000123456"},
        {-2.5f, "-2.5"},
        {-0.1f, "-0.1"},
        {-1234567.0f, "-1.23457e+06"},
        {-0.00001f, "-1e-05"},
        {3.0e38f, "3e+38"},
        {std::numeric_limits<float>::max(), "3.40282e+38"},
        {std::numeric_limits<float>::denorm_min(), "1.4013e-45"},
    };
    writeArchive(archive(), [&cases](Abc::OObject top) {
        for (std::size_t i = 0; i < std::size(cases); ++i) {
            // The index in the name ties an entry to its case, and the expected line below is
            // built in the same order as the children are written.
            addPointMesh(top, "n" + std::to_string(i), {cases[i].value, 0.0f, 0.0f});
        }
    });
    std::string entries;
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const std::string sums = std::string("[") + cases[i].text + ",0,0]";
        entries += (i ? "," : "") + entry("n" + std::to_string(i), 1, sums, 1, 1, sums, false);
    }
    expectSummary(inspect(), summary(entries));
}

// The name holds the raw bytes stored in the archive, and json holds the text expected between the
// quotes of the summary.
struct NameCase {
    std::string name;
    std::string json;
};

TEST_F(Inspect, NamesAreEscapedForJson) {
    const NameCase cases[] = {
        {"plain_name", "plain_name"},
        {"say \"hi\"", "say \\\"hi\\\""},
        {"back\\slash", "back\\\\slash"},
        {"line\nbreak", "line\\nbreak"},
        {"tab\there", "tab\\there"},
        {"cr\rff\fbs\b", "cr\\rff\\fbs\\b"},
        {"ctl\x01", "ctl\\u0001"},
        {"ctl\x1f", "ctl\\u001f"},
        {"esc\x1b", "esc\\u001b"},
        {"del\x7f", "del\x7f"},
        {"W\xc3\xbcrfel_\xe7\xab\x8b\xe6\x96\xb9", "W\xc3\xbcrfel_\xe7\xab\x8b\xe6\x96\xb9"},
        {"\"\\\n", "\\\"\\\\\\n"},
    };
    for (const NameCase& c : cases) {
        SCOPED_TRACE(c.json);
        writeArchive(archive(), [&c](Abc::OObject top) { addPointMesh(top, c.name, {1, 2, 3}); });
        expectSummary(inspect(), summary(entry(c.json, 1, "[1,2,3]", 1, 1, "[1,2,3]", false)));
    }
}

TEST_F(Inspect, UnreadableFilesAreRefusedBeforeAnyOutput) {
    writeFile(dir_.file("text.abc"), "this is not an archive\n");
    writeFile(dir_.file("empty.abc"), "");
    // Four ways to be no archive: a path that does not exist, a text file, a file of zero bytes,
    // and the scratch directory itself.
    const std::string paths[] = {dir_.file("missing.abc"), dir_.file("text.abc"),
                                 dir_.file("empty.abc"), dir_.path()};
    for (const std::string& path : paths) {
        SCOPED_TRACE(path);
        const RunResult run = runExporter({"--inspect", path});
        EXPECT_EQ(run.exitStatus, 1);
        // Not even the opening of the JSON line may appear, so the archive has to be opened before
        // the first write.
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(run.err, std::string(kCannotOpen) + "\n");

        const InProcess direct = inspectInProcess(path);
        EXPECT_TRUE(direct.failed);
        EXPECT_EQ(direct.failure, kCannotOpen);
        EXPECT_EQ(direct.out, "");
    }
}

// A mesh object whose positions never got a sample: reading its sample 0 fails
// in the library, after the entry's sample count has been written, and the
// entries before it stay.
TEST_F(Inspect, UnsampledMeshCutsTheLineAfterItsSampleCount) {
    // The cut text is the exact output up to the failure, without closing brackets or a newline.
    const struct {
        const char* what;
        std::function<void(Abc::OObject)> fill;
        std::string cut;
    } cases[] = {
        {"alone", [](Abc::OObject top) { AbcGeom::OPolyMesh unsampled(top, "x"); },
         "{\"meshes\":[{\"name\":\"x\",\"samples\":0"},
        {"after another mesh",
         [](Abc::OObject top) {
             addPointMesh(top, "before", {1, 2, 3});
             AbcGeom::OPolyMesh unsampled(top, "unsampled");
             // This mesh is intact but must be absent from the output, since the inspection stops
             // at the failing one before it.
             addPointMesh(top, "after", {4, 5, 6});
         },
         "{\"meshes\":[" + entry("before", 1, "[1,2,3]", 1, 1, "[1,2,3]", false) +
             ",{\"name\":\"unsampled\",\"samples\":0"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        writeArchive(archive(), c.fill);
        const RunResult run = inspect();
        EXPECT_EQ(run.exitStatus, 1);
        EXPECT_EQ(run.out, c.cut);

        // the printed line is the library's own error text, folded onto one line
        const InProcess direct = inspectInProcess(archive());
        // Fatal, because the checks below compare against the text of this failure.
        ASSERT_TRUE(direct.failed);
        EXPECT_EQ(direct.out, c.cut);
        // Makes sure the case exercises the folding: a message already on one line would pass the
        // next checks without it.
        EXPECT_NE(direct.failure.find('\n'), std::string::npos) << "the library's text spans lines";
        EXPECT_EQ(run.err, qrv::testing::foldLineBreaks(direct.failure) + "\n");
        // The first newline must also be the last character, so the error is exactly one line.
        EXPECT_EQ(run.err.find('\n'), run.err.size() - 1) << run.err;
        EXPECT_EQ(run.err.find('\r'), std::string::npos) << run.err;
        // Line breaks at the end of the library's text must not be folded into a trailing space.
        EXPECT_NE(run.err.substr(run.err.size() - 2), " \n") << run.err;
    }
}

}  // namespace
