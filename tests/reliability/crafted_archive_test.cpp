// Archives of the sample scene damaged at one exact spot of their Ogawa bytes:
// dimensions that disagree with their data, slots that hold no data or the
// empty data, sample counts beyond what is stored, a data type of no size,
// data that is not a whole number of elements, strings without their
// terminators, bytes, digests and headers that no longer match the hashes
// stored for them, and groups reached twice. Each is read twice: by the
// inspection, which must never end with status 0 and figures other than the
// intact archive's, and by the archive library alone, which must read inside
// its buffers and say what it found. The same program runs again under
// valgrind's memcheck (see CMakeLists.txt), which follows the exporter's
// processes and fails on any read or write outside a buffer and any use of a
// byte nothing wrote.
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include <Alembic/Abc/All.h>
#include <Alembic/AbcCoreOgawa/All.h>
#include <Alembic/AbcGeom/All.h>
#include <gtest/gtest.h>

#include "cache_builder.h"
#include "ogawa_edit.h"
#include "sample_scene.h"
#include "test_files.h"

namespace qrv::testing {

namespace {

namespace Abc = Alembic::Abc;
namespace AbcGeom = Alembic::AbcGeom;

constexpr char kWholeSummary[] =
    "{\"meshes\":[{\"name\":\"turntable_box\",\"samples\":48,\"first_sum\":[0,4,0],"
    "\"vertices\":8,\"faces\":6,\"last_sum\":[23.5,4,0],\"uvs\":true},{\"name\":\"ground\","
    "\"samples\":1,\"first_sum\":[0,0,0],\"vertices\":25,\"faces\":16,\"last_sum\":[0,0,0],"
    "\"uvs\":true},{\"name\":\"hut\",\"samples\":1,\"first_sum\":[-13.5,5.6,-9],"
    "\"vertices\":9,\"faces\":8,\"last_sum\":[-13.5,5.6,-9],\"uvs\":true}]}\n";
// the summary cut off where the box's first and its last sample are read
constexpr char kBeforeFirstSample[] = "{\"meshes\":[{\"name\":\"turntable_box\",\"samples\":48";
constexpr char kBeforeLastSample[] =
    "{\"meshes\":[{\"name\":\"turntable_box\",\"samples\":48,\"first_sum\":[0,4,0],"
    "\"vertices\":8,\"faces\":6";
constexpr char kDamaged[] = "Alembic archive is damaged and could not be read\n";
// the summary cut off before the box's entry
constexpr char kBeforeTheBox[] = "{\"meshes\":[";
// how the library reports a failure of a mesh sample's read
constexpr char kSampleReadFailed[] =
    "IPolyMeshSchema::get() ERROR: EXCEPTION: IArrayProperty::get() ERROR: EXCEPTION: ";
constexpr char kScalarReadFailed[] =
    "IPolyMeshSchema::get() ERROR: EXCEPTION: IScalarProperty::get() ERROR: EXCEPTION: ";

// The Ogawa PODs of the property headers' info word.
constexpr std::uint32_t kWstringPod = 13;
constexpr std::uint32_t kStringPod = 12;

std::string uint64Bytes(std::uint64_t value) {
    std::string bytes(8, '\0');
    std::memcpy(bytes.data(), &value, 8);
    return bytes;
}

// The data of a sample: a digest (zero: none) and its bytes.
std::string sampleData(const std::string& bytes) { return std::string(16, '\0') + bytes; }

std::string wideChars(const std::vector<std::uint32_t>& chars) {
    std::string bytes(4 * chars.size(), '\0');
    std::memcpy(bytes.data(), chars.data(), bytes.size());
    return bytes;
}

// `text` with the first `from` in it replaced by `to`.
std::string replaced(std::string text, const std::string& from, const std::string& to) {
    return text.replace(text.find(from), from.size(), to);
}

// The groups of the archive that the damage goes to.
std::uint64_t meshGeometry(const OgawaEdit& archive, const std::string& mesh) {
    return archive.property(archive.properties(archive.childObject(archive.topObject(), mesh)),
                            ".geom");
}
std::uint64_t boxGeometry(const OgawaEdit& archive) {
    return meshGeometry(archive, "turntable_box");
}
std::uint64_t boxPositions(const OgawaEdit& archive) {
    return archive.property(boxGeometry(archive), "P");
}
std::uint64_t topProperties(const OgawaEdit& archive) {
    return archive.properties(archive.topObject());
}

// Writes `replacement` over the start of `replaced`, found in the first
// `text` at or after `from`; a text not there fails the test, which would
// otherwise damage whatever lies at the wrapped offset.
void rewriteText(OgawaEdit& archive, std::uint64_t from, const std::string& text,
                 const std::string& replaced, const std::string& replacement) {
    const std::size_t at = archive.bytes().find(text, from);
    const std::size_t within = text.find(replaced);
    ASSERT_NE(at, std::string::npos) << text;
    ASSERT_NE(within, std::string::npos) << replaced;
    archive.writeBytes(at + within, replacement);
}
std::uint64_t indexedMetaData(const OgawaEdit& archive) {
    return OgawaEdit::dataPosition(archive.childWord(archive.rootGroup(), 5));
}

// Where the bytes of an array sample's data start in the file (after its size
// and its digest); `slot` is the sample's data child.
std::uint64_t sampleBytesAt(const OgawaEdit& archive, std::uint64_t property, std::uint64_t slot) {
    return OgawaEdit::dataPosition(archive.childWord(property, slot)) + 8 + 16;
}

// Points the dimensions of the box's first positions sample at `dimensions`,
// appended at the end of the file.
void setFirstPositionDimensions(OgawaEdit& archive, const std::string& dimensions) {
    archive.setChildWord(boxPositions(archive), 1, archive.appendData(dimensions));
}

// Shortens a data child by `bytes`: its last bytes are no longer its own.
void shortenData(OgawaEdit& archive, std::uint64_t word, std::uint64_t bytes) {
    const std::uint64_t at = OgawaEdit::dataPosition(word);
    archive.writeUint64(at, archive.readUint64(at) - bytes);
}

void setPod(OgawaEdit& archive, std::uint64_t compound, const std::string& name,
            std::uint32_t pod) {
    const auto header = archive.propertyHeader(compound, name);
    const std::uint32_t info = archive.readUint32(header.infoOffset);
    archive.writeUint32(header.infoOffset, (info & ~0xf0u) | (pod << 4));
}

void setExtent(OgawaEdit& archive, std::uint64_t compound, const std::string& name,
               std::uint32_t extent) {
    const auto header = archive.propertyHeader(compound, name);
    const std::uint32_t info = archive.readUint32(header.infoOffset);
    archive.writeUint32(header.infoOffset, (info & ~0xff000u) | (extent << 12));
}

// Points the data of the box's first positions sample at the empty data, the
// writer's array of no elements.
void emptyFirstPositions(OgawaEdit& archive) {
    archive.setChildWord(boxPositions(archive), 0, OgawaEdit::kDataBit);
}

// The top object's group again, with `extra` more children that are the
// box's group under other names, and the root pointed at it.
void shareBoxGroup(OgawaEdit& archive, int extra) {
    const std::uint64_t top = archive.topObject();
    const std::uint64_t count = archive.childCount(top);
    std::vector<std::uint64_t> children;
    for (std::uint64_t i = 0; i + 1 < count; ++i) {
        children.push_back(archive.childWord(top, i));
    }
    std::string headers = archive.dataBytes(archive.objectHeaders(top));
    const std::string hashes = headers.substr(headers.size() - 32);
    headers.resize(headers.size() - 32);
    // the box's entry: its name's size, its name, its metadata index
    const auto boxIndex = static_cast<std::uint8_t>(headers[4 + 13]);
    for (int i = 0; i < extra; ++i) {
        children.push_back(children[1]);
        headers += OgawaEdit::objectHeaderEntry("box_" + std::to_string(i), boxIndex);
    }
    children.push_back(archive.appendData(headers + hashes));
    archive.setChildWord(archive.rootGroup(), 2, archive.appendGroup(children));
}

// Every PolyMesh of the archive read as the library reads it, the first and
// the last sample of each: the library's error, or nothing.
std::string readThroughLibrary(const std::string& path) {
    try {
        const Abc::IArchive archive(Alembic::AbcCoreOgawa::ReadArchive(), path);
        const Abc::IObject top = archive.getTop();
        for (std::size_t i = 0; i < top.getNumChildren(); ++i) {
            if (!AbcGeom::IPolyMesh::matches(top.getChildHeader(i))) {
                continue;
            }
            AbcGeom::IPolyMesh mesh(top, top.getChildHeader(i).getName());
            AbcGeom::IPolyMeshSchema::Sample sample;
            const auto samples = static_cast<Abc::index_t>(mesh.getSchema().getNumSamples());
            mesh.getSchema().get(sample, Abc::ISampleSelector(Abc::index_t{0}));
            mesh.getSchema().get(sample, Abc::ISampleSelector(samples - 1));
        }
    } catch (const std::exception& failure) {
        return foldLineBreaks(failure.what());
    }
    return "";
}

// The exported sample scene, once for all tests.
class CraftedArchive : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        dir_ = new ScratchDir;
        builder::writeFile(dir_->file("sample.bin"),
                           builder::buildCache(builder::sampleScene()).bytes);
        const RunResult run = runExporter({dir_->file("sample.bin"), dir_->file("sample.abc")});
        ASSERT_EQ(run.exitStatus, 0) << run.err;
        intact_ = new std::string(readFile(dir_->file("sample.abc")));
    }
    static void TearDownTestSuite() {
        delete intact_;
        delete dir_;
    }

    // The sample archive with `damage` done to it, written to a file of its own.
    static std::string damaged(const std::string& name,
                               const std::function<void(OgawaEdit&)>& damage) {
        OgawaEdit archive(*intact_);
        damage(archive);
        const std::string path = dir_->file(name + ".abc");
        builder::writeFile(path, archive.bytes());
        return path;
    }

    static ScratchDir* dir_;
    static std::string* intact_;
};

ScratchDir* CraftedArchive::dir_ = nullptr;
std::string* CraftedArchive::intact_ = nullptr;

struct Case {
    const char* label;
    std::function<void(OgawaEdit&)> damage;
    // what the inspection prints
    int status;
    std::string out;
    std::string err;
    // what the library says when it reads the meshes alone: its error, or
    // nothing
    std::string library;
};

// The inspection checks the layout and the hashes before the library reads
// what they cover, and the samples it reads against their digests.
TEST_F(CraftedArchive, InspectionStopsAtDamageAndTheLibraryReadsInsideTheData) {
    const std::string dataLarger = std::string(kSampleReadFailed) +
                                   "Read invalid: Array sample data larger than its dimensions.";
    const std::string dimensionsSize =
        std::string(kSampleReadFailed) + "Read invalid: Array sample dimensions size.";
    const std::string notStored =
        std::string(kSampleReadFailed) + "Read invalid: Array sample data not stored.";
    const std::string smallerThanKey =
        std::string(kSampleReadFailed) + "Read invalid: Array sample data smaller than its key.";
    const Case cases[] = {
        {"intact", [](OgawaEdit&) {}, 0, kWholeSummary, "", ""},

        // dimensions that disagree with the data: the stock library sized the
        // buffer by the dimensions and copied all eight points into the room
        // of one, or got rank 0 and no buffer at all
        {"dimensions of one point for eight",
         [](OgawaEdit& a) { setFirstPositionDimensions(a, uint64Bytes(1)); }, 1, kBeforeTheBox,
         kDamaged, dataLarger},
        {"dimensions of 2 x 2 points for eight",
         [](OgawaEdit& a) { setFirstPositionDimensions(a, uint64Bytes(2) + uint64Bytes(2)); }, 1,
         kBeforeTheBox, kDamaged, dataLarger},
        {"dimensions of no point for eight",
         [](OgawaEdit& a) { setFirstPositionDimensions(a, uint64Bytes(0)); }, 1, kBeforeTheBox,
         kDamaged, dataLarger},
        // the library reads what the data holds when the dimensions claim more
        {"dimensions of a hundred points for eight",
         [](OgawaEdit& a) { setFirstPositionDimensions(a, uint64Bytes(100)); }, 1, kBeforeTheBox,
         kDamaged, ""},
        {"dimensions whose product overflows",
         [](OgawaEdit& a) {
             setFirstPositionDimensions(a, uint64Bytes(1ULL << 32) + uint64Bytes(1ULL << 32));
         },
         1, kBeforeTheBox, kDamaged, ""},
        {"dimensions of 1 byte", [](OgawaEdit& a) { setFirstPositionDimensions(a, "\x01"); }, 1,
         kBeforeTheBox, kDamaged, dimensionsSize},
        {"dimensions of 7 bytes",
         [](OgawaEdit& a) { setFirstPositionDimensions(a, std::string(7, '\x01')); }, 1,
         kBeforeTheBox, kDamaged, dimensionsSize},
        {"dimensions of 12 bytes",
         [](OgawaEdit& a) { setFirstPositionDimensions(a, uint64Bytes(8) + std::string(4, '\0')); },
         1, kBeforeTheBox, kDamaged, dimensionsSize},

        // slots that hold no data: the stock library read through a null
        // pointer
        {"data slot holding a group",
         [](OgawaEdit& a) { a.setChildWord(boxPositions(a), 0, OgawaEdit::kEmptyGroup); }, 1,
         kBeforeTheBox, kDamaged, notStored},
        {"dimensions slot holding a group",
         [](OgawaEdit& a) { a.setChildWord(boxPositions(a), 1, OgawaEdit::kEmptyGroup); }, 1,
         kBeforeTheBox, kDamaged,
         std::string(kSampleReadFailed) + "Read invalid: Array sample dimensions not stored."},
        {"one positions sample more claimed than stored",
         [](OgawaEdit& a) {
             const auto header = a.propertyHeader(boxGeometry(a), "P");
             a.writeCount(header.sampleCountOffset, header.countBytes, 49);
         },
         1, kBeforeTheBox, kDamaged, notStored},
        {"one positions sample less claimed than stored",
         [](OgawaEdit& a) {
             const auto header = a.propertyHeader(boxGeometry(a), "P");
             a.writeCount(header.sampleCountOffset, header.countBytes, 47);
         },
         1, kBeforeTheBox, kDamaged, ""},

        // an extent of 0: the stock library divided by zero
        {"face counts of extent 0",
         [](OgawaEdit& a) { setExtent(a, boxGeometry(a), ".faceCounts", 0); }, 1, kBeforeTheBox,
         kDamaged,
         std::string(kSampleReadFailed) + "Read invalid: Array sample DataType extent 0."},
        // the stock library read the last point in part, and the inspection
        // summed bytes that nothing wrote
        {"last positions sample a byte short of its last point",
         [](OgawaEdit& a) { shortenData(a, a.childWord(boxPositions(a), 2 * 47), 1); }, 1,
         kBeforeTheBox, kDamaged,
         std::string(kSampleReadFailed) +
             "Read invalid: Array sample data not a whole number of elements."},

        // bytes changed after they were written: found when they are read
        {"first positions sample changed",
         [](OgawaEdit& a) {
             a.writeBytes(sampleBytesAt(a, boxPositions(a), 0), "\xff\xff\xff\xff");
         },
         1, kBeforeFirstSample, kDamaged, ""},
        {"last positions sample changed",
         [](OgawaEdit& a) {
             a.writeBytes(sampleBytesAt(a, boxPositions(a), 2 * 47) + 20, "\xff\xff\xff\xff");
         },
         1, kBeforeLastSample, kDamaged, ""},
        {"first face counts changed",
         [](OgawaEdit& a) {
             a.writeBytes(sampleBytesAt(a, a.property(boxGeometry(a), ".faceCounts"), 0), "\x05");
         },
         1, kBeforeFirstSample, kDamaged, ""},
        // digests changed: the hash of the box's properties covers every one
        {"first positions digest changed",
         [](OgawaEdit& a) { a.writeBytes(sampleBytesAt(a, boxPositions(a), 0) - 16, "\x01"); }, 1,
         kBeforeTheBox, kDamaged, ""},
        {"an unread positions sample's digest changed",
         [](OgawaEdit& a) { a.writeBytes(sampleBytesAt(a, boxPositions(a), 2 * 10) - 16, "\x01"); },
         1, kBeforeTheBox, kDamaged, ""},
        // a zeroed digest in an archive that stores digests is damage, not a
        // writer that stores none
        {"first positions digest zeroed",
         [](OgawaEdit& a) {
             a.writeBytes(sampleBytesAt(a, boxPositions(a), 0) - 16, std::string(16, '\0'));
         },
         1, kBeforeTheBox, kDamaged, ""},
        // an archive whose writer stored no hashes and no digests is taken at
        // its word
        {"no hashes", [](OgawaEdit& a) { a.clearHashes(); }, 0, kWholeSummary, "", ""},
        {"no hashes, first positions sample changed",
         [](OgawaEdit& a) {
             a.clearHashes();
             a.writeBytes(sampleBytesAt(a, boxPositions(a), 0), "\xff\xff\xff\xff");
         },
         0, replaced(kWholeSummary, "\"first_sum\":[0,4,0]", "\"first_sum\":[null,4,0]"), "", ""},

        // an empty block where data is due: the stock library read it as a
        // sample of no points, whatever its dimensions said
        {"first positions data's size zeroed",
         [](OgawaEdit& a) {
             a.writeUint64(OgawaEdit::dataPosition(a.childWord(boxPositions(a), 0)), 0);
         },
         1, kBeforeTheBox, kDamaged, smallerThanKey},
        {"first positions data a byte, less than its digest",
         [](OgawaEdit& a) { a.setChildWord(boxPositions(a), 0, a.appendData("\x01")); }, 1,
         kBeforeTheBox, kDamaged, smallerThanKey},
        // the writer's own empty sample, where a sample of 8 points was
        {"first positions the empty data", emptyFirstPositions, 1, kBeforeTheBox, kDamaged, ""},
        {"no hashes, first positions the empty data",
         [](OgawaEdit& a) {
             a.clearHashes();
             emptyFirstPositions(a);
         },
         1, kBeforeFirstSample, kDamaged, ""},
        {"first positions the empty data with dimensions of 8 points",
         [](OgawaEdit& a) {
             emptyFirstPositions(a);
             setFirstPositionDimensions(a, uint64Bytes(8) + uint64Bytes(1));
         },
         1, kBeforeTheBox, kDamaged,
         std::string(kSampleReadFailed) +
             "Read invalid: Array sample data smaller than its dimensions."},
        {"first bounds sample's size zeroed",
         [](OgawaEdit& a) {
             const std::uint64_t bounds = a.property(boxGeometry(a), ".selfBnds");
             a.writeUint64(OgawaEdit::dataPosition(a.childWord(bounds, 0)), 0);
         },
         1, kBeforeTheBox, kDamaged,
         std::string(kScalarReadFailed) + "Read invalid: Scalar sample data smaller than its key."},

        // headers: the hashes beside them, their counts and lengths
        {"the top object's child count one less",
         [](OgawaEdit& a) {
             const std::uint64_t top = a.topObject();
             a.writeUint64(top, a.childCount(top) - 1);
         },
         1, "", kDamaged, ""},
        {"the box's headers at position 1",
         [](OgawaEdit& a) {
             const std::uint64_t box = a.childObject(a.topObject(), "turntable_box");
             a.setChildWord(box, a.childCount(box) - 1, OgawaEdit::kDataBit | 1);
         },
         1, "", kDamaged, "IObject::init() ERROR: EXCEPTION: Ogawa IData illegal size."},
        {"a mesh renamed",
         [](OgawaEdit& a) {
             const std::uint64_t headers = OgawaEdit::dataPosition(a.objectHeaders(a.topObject()));
             a.writeBytes(headers + 8 + 4, "T");
         },
         1, "", kDamaged, ""},
        // the meshes' object metadata, and the schema of their geometry
        {"the PolyMesh schema object title in the indexed metadata changed",
         [](OgawaEdit& a) {
             rewriteText(a, indexedMetaData(a), "schemaObjTitle=AbcGeom_PolyMesh", "Poly", "P0ly");
         },
         1, "", kDamaged, ""},
        {"the PolyMesh schema in the indexed metadata changed",
         [](OgawaEdit& a) {
             rewriteText(a, indexedMetaData(a), "schema=AbcGeom_PolyMesh", "Poly", "P0ly");
         },
         1, kBeforeTheBox, kDamaged, ""},
        {"the UVs renamed",
         [](OgawaEdit& a) {
             const std::uint64_t headers = OgawaEdit::dataPosition(
                 a.childWord(boxGeometry(a), a.childCount(boxGeometry(a)) - 1));
             rewriteText(a, headers, "uv", "uv", "uw");
         },
         1, kBeforeTheBox, kDamaged, ""},

        // groups reached twice: the writer gives every object and property a
        // group of its own
        {"a second entry for the box's group", [](OgawaEdit& a) { shareBoxGroup(a, 1); }, 1, "",
         kDamaged, ""},
        {"no hashes, a second entry for the box's group",
         [](OgawaEdit& a) {
             a.clearHashes();
             shareBoxGroup(a, 1);
         },
         1, "", kDamaged, ""},
        {"no hashes, a thousand entries for the box's group",
         [](OgawaEdit& a) {
             a.clearHashes();
             shareBoxGroup(a, 1000);
         },
         1, "", kDamaged, ""},

        // what the inspection does not read does not change it
        {"archive string without its terminator",
         [](OgawaEdit& a) {
             shortenData(a, a.childWord(a.property(topProperties(a), "qrv_units"), 0), 1);
         },
         0, kWholeSummary, "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        const std::string path = damaged(c.label, c.damage);
        const RunResult run = runExporter({"--inspect", path});
        EXPECT_EQ(run.exitStatus, c.status);
        EXPECT_EQ(run.out, c.out);
        EXPECT_EQ(run.err, c.err);
        EXPECT_EQ(readThroughLibrary(path), c.library);
    }
}

// Strings as the library reads them through its own reading API: the
// inspection reads none.
struct StringCase {
    const char* label;
    std::function<void(OgawaEdit&)> damage;
    std::function<std::string(const Abc::IObject& top)> read;
    std::string expected;  // the value read, or the library's error
};

std::string readUnits(const Abc::IObject& top) {
    return Abc::IStringProperty(top.getProperties(), "qrv_units").getValue();
}

std::string readWideUnits(const Abc::IObject& top) {
    const std::wstring value = Abc::IWstringProperty(top.getProperties(), "qrv_units").getValue();
    std::string narrow;
    for (const wchar_t c : value) {
        narrow += static_cast<char>(c);
    }
    return narrow;
}

// The count of strings of the box's first face counts, read as strings.
std::string readFaceCountStrings(const Abc::IObject& top) {
    const Abc::ICompoundProperty geometry(Abc::IObject(top, "turntable_box").getProperties(),
                                          ".geom");
    Alembic::AbcCoreAbstract::ArraySamplePtr sample;
    Abc::IArrayProperty(geometry, ".faceCounts").get(sample, Abc::ISampleSelector(Abc::index_t{0}));
    return std::to_string(sample->size()) + " strings";
}

void setUnits(OgawaEdit& archive, const std::string& bytes) {
    archive.setChildWord(archive.property(topProperties(archive), "qrv_units"), 0,
                         archive.appendData(sampleData(bytes)));
}

void unitsAsWide(OgawaEdit& archive) {
    setPod(archive, topProperties(archive), "qrv_units", kWstringPod);
}

void faceCountsAsStrings(OgawaEdit& archive) {
    setPod(archive, boxGeometry(archive), ".faceCounts", kStringPod);
}

TEST_F(CraftedArchive, StringsAreReadInsideTheirData) {
    const std::string scalarFailed = "IScalarProperty::get() ERROR: EXCEPTION: Read invalid: ";
    const std::string arrayFailed = "IArrayProperty::get() ERROR: EXCEPTION: Read invalid: ";
    const StringCase cases[] = {
        {"intact", [](OgawaEdit&) {}, readUnits, "meters"},
        {"string without its terminator",
         [](OgawaEdit& a) {
             shortenData(a, a.childWord(a.property(topProperties(a), "qrv_units"), 0), 1);
         },
         readUnits, scalarFailed + "String sample without terminator."},
        {"two strings for one", [](OgawaEdit& a) { setUnits(a, std::string("met\0rs\0", 7)); },
         readUnits, scalarFailed + "String sample holds more strings than expected."},
        {"wide string",
         [](OgawaEdit& a) {
             unitsAsWide(a);
             setUnits(a, wideChars({'a', 'b', 0}));
         },
         readWideUnits, "ab"},
        {"wide string of part of a character", unitsAsWide, readWideUnits,
         scalarFailed + "Wstring sample size."},
        {"wide string without its terminator",
         [](OgawaEdit& a) {
             unitsAsWide(a);
             setUnits(a, wideChars({'a', 'b'}));
         },
         readWideUnits, scalarFailed + "Wstring sample without terminator."},
        {"two wide strings for one",
         [](OgawaEdit& a) {
             unitsAsWide(a);
             setUnits(a, wideChars({'a', 0, 'b', 0}));
         },
         readWideUnits, scalarFailed + "Wstring sample holds more strings than expected."},
        {"an array of more strings than it has room for", faceCountsAsStrings, readFaceCountStrings,
         arrayFailed + "String sample holds more strings than expected."},
        {"an array of strings with dimensions beyond its data",
         [](OgawaEdit& a) {
             faceCountsAsStrings(a);
             const std::uint64_t counts = a.property(boxGeometry(a), ".faceCounts");
             a.setChildWord(counts, 1, a.appendData(uint64Bytes(1ULL << 40)));
         },
         readFaceCountStrings, arrayFailed + "String sample dimensions larger than its data."},
    };
    for (const StringCase& c : cases) {
        SCOPED_TRACE(c.label);
        const std::string path = damaged(c.label, c.damage);
        std::string read;
        try {
            const Abc::IArchive archive(Alembic::AbcCoreOgawa::ReadArchive(), path);
            read = c.read(archive.getTop());
        } catch (const std::exception& failure) {
            read = foldLineBreaks(failure.what());
        }
        EXPECT_EQ(read, c.expected);
    }
}

}  // namespace
}  // namespace qrv::testing
