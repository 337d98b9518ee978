// The check of an archive's layout and stored hashes on archives written here
// through the archive library's own writing API, in shapes the export never
// makes: transforms with children, points, curves, subdivision surfaces,
// cameras, custom properties of every data type, strings, nested compounds,
// several time samplings, repeated and unsampled properties, counts and names
// wide enough for two- and four-byte fields, and metadata past what the
// writer indexes. Every one of them is intact, so the check must pass on every
// child of its top object; and the inspection prints its summary. Beside them:
// the archives that the library's own tests write, where they are installed.
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <Alembic/Abc/All.h>
#include <Alembic/AbcCoreOgawa/All.h>
#include <Alembic/AbcGeom/All.h>
#include <gtest/gtest.h>

#include "cache_builder.h"
#include "inspect/detail/archive_check.h"
#include "test_files.h"

namespace {

namespace Abc = Alembic::Abc;
namespace AbcGeom = Alembic::AbcGeom;
using qrv::ArchiveCheck;
using qrv::testing::runExporter;
using qrv::testing::RunResult;
using qrv::testing::ScratchDir;

void writeArchive(const std::string& path, const std::function<void(Abc::OArchive&)>& fill) {
    Abc::OArchive archive(Alembic::AbcCoreOgawa::WriteArchive(), path, Abc::MetaData(),
                          Abc::ErrorHandler::kThrowPolicy);
    fill(archive);
}

// The check on every child of the top object; the error it met, or nothing.
std::string checkAll(const std::string& path) {
    try {
        const Abc::IArchive archive(Alembic::AbcCoreOgawa::ReadArchive(), path);
        const std::size_t children = archive.getTop().getNumChildren();
        ArchiveCheck check(path);
        if (!check.storesDigests()) {
            return "no hashes";
        }
        for (std::size_t i = 0; i < children; ++i) {
            check.checkTopChild(i);
        }
    } catch (const std::exception& failure) {
        return failure.what();
    }
    return "";
}

std::vector<Imath::V3f> points(int count, float offset) {
    std::vector<Imath::V3f> result;
    for (int i = 0; i < count; ++i) {
        result.emplace_back(static_cast<float>(i) + offset, 1.0f, -offset);
    }
    return result;
}

void addShapes(Abc::OArchive& archive) {
    const std::uint32_t uniform = archive.addTimeSampling(Abc::TimeSampling(1.0 / 24.0, 0.0));
    const std::uint32_t cyclic = archive.addTimeSampling(Abc::TimeSampling(
        Abc::TimeSamplingType(3, 1.0), std::vector<Abc::chrono_t>{0.0, 0.25, 0.5}));
    const std::uint32_t acyclic = archive.addTimeSampling(
        Abc::TimeSampling(Abc::TimeSamplingType(Abc::TimeSamplingType::kAcyclic),
                          std::vector<Abc::chrono_t>{0.0, 0.1, 0.7, 2.0, 9.5}));
    Abc::OObject top = archive.getTop();

    // a transform over a mesh over another transform
    AbcGeom::OXform xform(top, "xform", uniform);
    for (int s = 0; s < 3; ++s) {
        AbcGeom::XformSample sample;
        sample.setTranslation(Imath::V3d(static_cast<double>(s), 0, 0));
        sample.setRotation(Imath::V3d(0, 1, 0), 10.0 * static_cast<double>(s));
        xform.getSchema().set(sample);
    }
    AbcGeom::OPolyMesh nested(xform, "nested");
    const std::vector<Imath::V3f> triangle = points(3, 0);
    const std::vector<std::int32_t> indices{0, 1, 2};
    const std::vector<std::int32_t> counts{3};
    nested.getSchema().set(AbcGeom::OPolyMeshSchema::Sample(Abc::P3fArraySample(triangle),
                                                            Abc::Int32ArraySample(indices),
                                                            Abc::Int32ArraySample(counts)));
    AbcGeom::OXform leaf(nested, "leaf");
    AbcGeom::XformSample identity;
    leaf.getSchema().set(identity);

    // points with ids, velocities and widths, over the acyclic sampling
    AbcGeom::OPoints particles(top, "particles", acyclic);
    for (int s = 0; s < 5; ++s) {
        const std::vector<Imath::V3f> positions = points(2 + s, 0.5f * static_cast<float>(s));
        std::vector<std::uint64_t> ids;
        std::vector<float> widths;
        for (std::size_t i = 0; i < positions.size(); ++i) {
            ids.push_back(i * 7);
            widths.push_back(0.1f * static_cast<float>(i));
        }
        particles.getSchema().set(AbcGeom::OPointsSchema::Sample(
            Abc::P3fArraySample(positions), Abc::UInt64ArraySample(ids),
            Abc::V3fArraySample(positions),
            AbcGeom::OFloatGeomParam::Sample(Abc::FloatArraySample(widths),
                                             AbcGeom::kVaryingScope)));
    }

    // curves over the cyclic sampling
    AbcGeom::OCurves curves(top, "curves", cyclic);
    const std::vector<Imath::V3f> curvePoints = points(8, 0);
    const std::vector<std::int32_t> vertices{4, 4};
    for (int s = 0; s < 4; ++s) {
        curves.getSchema().set(AbcGeom::OCurvesSchema::Sample(
            Abc::P3fArraySample(curvePoints), Abc::Int32ArraySample(vertices), AbcGeom::kCubic,
            AbcGeom::kNonPeriodic));
    }

    // a subdivision surface with creases, and a face set
    AbcGeom::OSubD subd(top, "subd");
    const std::vector<Imath::V3f> quad = points(4, 0);
    const std::vector<std::int32_t> quadIndices{0, 1, 2, 3};
    const std::vector<std::int32_t> quadCounts{4};
    const std::vector<std::int32_t> creaseIndices{0, 1};
    const std::vector<std::int32_t> creaseLengths{2};
    const std::vector<float> sharpnesses{2.5f};
    AbcGeom::OSubDSchema::Sample subdSample{Abc::P3fArraySample(quad),
                                            Abc::Int32ArraySample(quadIndices),
                                            Abc::Int32ArraySample(quadCounts)};
    subdSample.setCreaseIndices(Abc::Int32ArraySample(creaseIndices));
    subdSample.setCreaseLengths(Abc::Int32ArraySample(creaseLengths));
    subdSample.setCreaseSharpnesses(Abc::FloatArraySample(sharpnesses));
    subd.getSchema().set(subdSample);
    AbcGeom::OFaceSet faces = subd.getSchema().createFaceSet("faces");
    faces.getSchema().set(AbcGeom::OFaceSetSchema::Sample(Abc::Int32ArraySample(quadCounts)));

    AbcGeom::OCamera camera(top, "camera", uniform);
    AbcGeom::CameraSample lens;
    for (int s = 0; s < 2; ++s) {
        lens.setFocalLength(35.0 + s);
        camera.getSchema().set(lens);
    }
}

// Properties of every data type, scalar and array, on a plain object.
void addProperties(Abc::OArchive& archive) {
    const std::uint32_t uniform = archive.addTimeSampling(Abc::TimeSampling(0.5, 1.0));
    Abc::OObject object(archive.getTop(), "properties");
    Abc::OCompoundProperty props = object.getProperties();
    Abc::OCompoundProperty nested(Abc::OCompoundProperty(props, "outer"), "inner");

    Abc::OBoolProperty(props, "bool").set(true);
    Abc::OUcharProperty(props, "uchar").set(7);
    Abc::OCharProperty(props, "char").set(-7);
    Abc::OUInt16Property(props, "uint16").set(700);
    Abc::OInt16Property(props, "int16").set(-700);
    Abc::OUInt32Property(props, "uint32", uniform).set(70000);
    Abc::OInt32Property(nested, "int32").set(-70000);
    Abc::OUInt64Property(props, "uint64").set(7000000000ULL);
    Abc::OInt64Property(props, "int64").set(-7000000000LL);
    Abc::OHalfProperty(props, "half").set(half(1.5f));
    Abc::OFloatProperty(props, "float").set(1.25f);
    Abc::ODoubleProperty(props, "double").set(2.5);
    Abc::OStringProperty(props, "string").set("text");
    Abc::OStringProperty(props, "empty string").set("");
    Abc::OWstringProperty(nested, "wstring").set(L"wide");
    Abc::OM44dProperty(props, "matrix").set(Imath::M44d());
    Abc::OBox3fProperty(props, "box").set(Imath::Box3f(Imath::V3f(0), Imath::V3f(1)));
    Abc::OC4fProperty(props, "colour").set(Imath::C4f(0.1f, 0.2f, 0.3f, 0.4f));
    Abc::OInt32Property(props, "never set");

    // arrays: of strings, empty, of rank 2, repeated, changing, and with
    // samples before the first change
    const std::vector<std::string> words{"a", "", "bc"};
    Abc::OStringArrayProperty(props, "strings").set(Abc::StringArraySample(words));
    const std::vector<std::string> noWords;
    Abc::OStringArrayProperty(props, "no strings").set(Abc::StringArraySample(noWords));
    const std::vector<std::wstring> wideWords{L"x", L"yz"};
    Abc::OWstringArrayProperty(nested, "wstrings").set(Abc::WstringArraySample(wideWords));
    const std::vector<float> values{1, 2, 3, 4, 5, 6};
    const std::vector<float> noValues;
    Abc::OFloatArrayProperty empty(props, "empty", uniform);
    empty.set(Abc::FloatArraySample(noValues));
    empty.set(Abc::FloatArraySample(values));
    empty.set(Abc::FloatArraySample(noValues));
    Abc::OFloatArrayProperty(props, "rank 2")
        .set(Abc::FloatArraySample(values.data(), Abc::Dimensions(0)));
    Abc::OFloatArrayProperty grid(props, "grid", uniform);
    Alembic::Util::Dimensions twoByThree;
    twoByThree.setRank(2);
    twoByThree[0] = 2;
    twoByThree[1] = 3;
    grid.set(Abc::FloatArraySample(values.data(), twoByThree));
    grid.set(Abc::FloatArraySample(values.data(), twoByThree));
    Abc::OFloatArrayProperty late(props, "late", uniform);
    for (int s = 0; s < 6; ++s) {
        std::vector<float> sample = values;
        sample[0] = s < 3 ? 0.0f : static_cast<float>(s % 5);
        late.set(Abc::FloatArraySample(sample));
    }
    Abc::OV3fArrayProperty(nested, "never set");
}

TEST(ArchiveCheck, ArchivesOfTheLibrarysWriterPass) {
    ScratchDir dir;
    const std::string path = dir.file("shapes.abc");
    writeArchive(path, [](Abc::OArchive& archive) {
        addShapes(archive);
        addProperties(archive);
    });
    EXPECT_EQ(checkAll(path), "");
    const RunResult run = runExporter({"--inspect", path});
    EXPECT_EQ(run.exitStatus, 0) << run.err;
    EXPECT_EQ(run.err, "");
}

// Counts, names and metadata past one byte, then past two: the writer widens
// the fields of a property's header, and stores metadata it can no longer
// index in the header itself.
TEST(ArchiveCheck, WideFieldsAndUnindexedMetaDataPass) {
    ScratchDir dir;
    const std::string path = dir.file("wide.abc");
    writeArchive(path, [](Abc::OArchive& archive) {
        const std::uint32_t uniform = archive.addTimeSampling(Abc::TimeSampling(0.01, 0.0));
        Abc::OObject object(archive.getTop(), std::string(300, 'o'));
        Abc::OCompoundProperty props = object.getProperties();
        Abc::OInt32ArrayProperty many(props, std::string(70000, 'n'), uniform);
        const std::vector<std::int32_t> values{1, 2};
        for (int s = 0; s < 300; ++s) {
            many.set(Abc::Int32ArraySample(values));
        }
        // more distinct metadata than the writer's index has room for, and
        // one text too long for it
        for (int i = 0; i < 300; ++i) {
            Abc::MetaData metaData;
            metaData.set("key", std::to_string(i));
            Abc::OInt32Property(props, "p" + std::to_string(i), metaData).set(i);
        }
        Abc::MetaData longText;
        longText.set("text", std::string(400, 't'));
        Abc::OObject(archive.getTop(), "long metadata", longText);
    });
    EXPECT_EQ(checkAll(path), "");
}

// A property that holds one value stores it once, however many samples it
// claims; claiming more than the check will step through is damage.
TEST(ArchiveCheck, RepeatedSamplesAreBounded) {
    ScratchDir dir;
    const std::string path = dir.file("constant.abc");
    writeArchive(path, [](Abc::OArchive& archive) {
        const std::uint32_t uniform = archive.addTimeSampling(Abc::TimeSampling(1.0, 0.0));
        Abc::OFloatArrayProperty constant(Abc::OObject(archive.getTop(), "o").getProperties(),
                                          "constant", uniform);
        const std::vector<float> values{1, 2, 3};
        for (int s = 0; s < 70000; ++s) {
            constant.set(Abc::FloatArraySample(values));
        }
    });
    EXPECT_EQ(checkAll(path), "");

    // the same header claiming 2^32 - 1 samples: its count is 4 bytes wide
    std::string bytes = qrv::testing::readFile(path);
    const std::string claimed("\x70\x11\x01\x00", 4);  // 70,000
    const std::size_t at = bytes.find(claimed);
    ASSERT_NE(at, std::string::npos);
    ASSERT_EQ(bytes.find(claimed, at + 1), std::string::npos);
    bytes.replace(at, 4, std::string(4, '\xff'));
    qrv::testing::ScratchDir damagedDir;
    const std::string damaged = damagedDir.file("claims.abc");
    qrv::builder::writeFile(damaged, bytes);
    EXPECT_EQ(checkAll(damaged), "Alembic archive is damaged and could not be read");
}

// An Ogawa file of a chain of `depth` objects named "l", each the only child
// of the one before, as a writer that stores no hashes leaves it: laid out by
// hand, since the library's writer takes time by the square of the depth.
std::string deepChain(int depth) {
    std::string bytes("Ogawa\xff\x00\x01", 8);
    bytes.append(8, '\0');  // the root group's position, set last
    const auto word = [&](std::uint64_t value) {
        bytes.append(reinterpret_cast<const char*>(&value), 8);
    };
    const auto data = [&](const std::string& content) {
        const std::uint64_t position = bytes.size();
        word(content.size());
        bytes += content;
        return position | 0x8000000000000000ULL;
    };
    // each object: no properties, its child, the headers of its children
    const std::string child = std::string("\x01\0\0\0l\0", 6) + std::string(32, '\0');
    std::uint64_t below = 0;
    for (int level = 0; level <= depth; ++level) {
        const std::uint64_t headers = data(level == 0 ? std::string(32, '\0') : child);
        const std::uint64_t group = bytes.size();
        word(level == 0 ? 2 : 3);
        word(0);
        if (level > 0) {
            word(below);
        }
        word(headers);
        below = group;
    }
    const std::uint32_t fileVersion = 0;
    const std::uint32_t libraryVersion = 10709;
    const double perCycle = 1.0;
    const double start = 0.0;
    std::string samplings(4, '\0');
    samplings.append(reinterpret_cast<const char*>(&perCycle), 8);
    samplings.append("\x01\0\0\0", 4);
    samplings.append(reinterpret_cast<const char*>(&start), 8);
    const std::uint64_t children[] = {
        data(std::string(reinterpret_cast<const char*>(&fileVersion), 4)),
        data(std::string(reinterpret_cast<const char*>(&libraryVersion), 4)),
        below,
        data(""),
        data(samplings),
        data("")};
    const std::uint64_t root = bytes.size();
    word(6);
    for (const std::uint64_t c : children) {
        word(c);
    }
    std::memcpy(bytes.data() + 8, &root, 8);
    return bytes;
}

// A hierarchy deeper than a program's stack would allow to walk by recursion.
TEST(ArchiveCheck, DeepHierarchyIsWalked) {
    ScratchDir dir;
    const std::string path = dir.file("deep.abc");
    qrv::builder::writeFile(path, deepChain(200000));
    EXPECT_EQ(checkAll(path), "no hashes");
    const RunResult run = runExporter({"--inspect", path});
    EXPECT_EQ(run.exitStatus, 0) << run.err;
    EXPECT_EQ(run.out, "{\"meshes\":[]}\n");
}

// Every archive that the library's own tests write (install-deps.sh
// --library-tests builds and the test command runs them): of every kind its
// writer makes. The damaged archives that those tests read are left out.
TEST(ArchiveCheck, ArchivesOfTheLibrarysTestsPass) {
    const std::filesystem::path root = QRV_LIBRARY_TESTS_DIR "/build/lib";
    if (!std::filesystem::is_directory(root)) {
        GTEST_SKIP() << "the library's tests are not built in " << root;
    }
    int checked = 0;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
        const std::string name = entry.path().filename().string();
        if (entry.path().extension() != ".abc" || name.rfind("fuzzer_", 0) == 0 ||
            name.rfind("issue2", 0) == 0 || name.rfind("zdi-", 0) == 0 || name == "badver.abc") {
            continue;
        }
        EXPECT_EQ(checkAll(entry.path().string()), "") << entry.path();
        ++checked;
    }
    EXPECT_GT(checked, 0);
}

}  // namespace
