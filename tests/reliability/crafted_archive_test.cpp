// Archives of the sample scene damaged at one exact spot of their Ogawa bytes:
// dimensions that disagree with their data, slots that hold no data, sample
// counts beyond what is stored, a data type of no size, data that is not a
// whole number of elements, strings without their terminators, and bytes that
// no longer match the digest stored with them. The archive library reads each
// of them inside its buffers and says what it found, and the inspection never
// ends with status 0 and figures that came from outside the data. The same
// program runs again under valgrind's memcheck (see CMakeLists.txt), which
// follows the exporter's processes and fails on any read or write outside a
// buffer and any use of a byte nothing wrote.
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include <Alembic/Abc/All.h>
#include <Alembic/AbcCoreOgawa/All.h>
#include <gtest/gtest.h>

#include "cache_builder.h"
#include "ogawa_edit.h"
#include "sample_scene.h"
#include "test_files.h"

namespace qrv::testing {

namespace {

namespace Abc = Alembic::Abc;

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
// how the library reports a failure of a mesh sample's read
constexpr char kSampleReadFailed[] =
    "IPolyMeshSchema::get() ERROR: EXCEPTION: IArrayProperty::get() ERROR: EXCEPTION: ";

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

struct InspectCase {
    const char* label;
    std::function<void(OgawaEdit&)> damage;
    int status;
    std::string out;
    std::string err;
};

TEST_F(CraftedArchive, InspectionReadsInsideTheDataOrStops) {
    const std::string dataLarger = std::string(kSampleReadFailed) +
                                   "Read invalid: Array sample data larger than its dimensions.\n";
    const InspectCase cases[] = {
        {"intact", [](OgawaEdit&) {}, 0, kWholeSummary, ""},
        // the stock library sized the buffer by the dimensions and copied
        // all eight points into the room of one
        {"dimensions of one point for eight",
         [](OgawaEdit& a) { setFirstPositionDimensions(a, uint64Bytes(1)); }, 1, kBeforeFirstSample,
         dataLarger},
        {"dimensions of 2 x 2 points for eight",
         [](OgawaEdit& a) { setFirstPositionDimensions(a, uint64Bytes(2) + uint64Bytes(2)); }, 1,
         kBeforeFirstSample, dataLarger},
        {"dimensions of no point for eight",
         [](OgawaEdit& a) { setFirstPositionDimensions(a, uint64Bytes(0)); }, 1, kBeforeFirstSample,
         dataLarger},
        // what the data holds is read when the dimensions claim more
        {"dimensions of a hundred points for eight",
         [](OgawaEdit& a) { setFirstPositionDimensions(a, uint64Bytes(100)); }, 0, kWholeSummary,
         ""},
        {"dimensions whose product overflows",
         [](OgawaEdit& a) {
             setFirstPositionDimensions(a, uint64Bytes(1ULL << 32) + uint64Bytes(1ULL << 32));
         },
         0, kWholeSummary, ""},
        // a block of less than one 64-bit extent gave the stock library rank
        // 0, and no buffer at all
        {"dimensions of 1 byte", [](OgawaEdit& a) { setFirstPositionDimensions(a, "\x01"); }, 1,
         kBeforeFirstSample,
         std::string(kSampleReadFailed) + "Read invalid: Array sample dimensions size.\n"},
        {"dimensions of 7 bytes",
         [](OgawaEdit& a) { setFirstPositionDimensions(a, std::string(7, '\x01')); }, 1,
         kBeforeFirstSample,
         std::string(kSampleReadFailed) + "Read invalid: Array sample dimensions size.\n"},
        {"dimensions of 12 bytes",
         [](OgawaEdit& a) { setFirstPositionDimensions(a, uint64Bytes(8) + std::string(4, '\0')); },
         1, kBeforeFirstSample,
         std::string(kSampleReadFailed) + "Read invalid: Array sample dimensions size.\n"},
        // slots that hold no data: the stock library read through a null
        // pointer
        {"data slot holding a group",
         [](OgawaEdit& a) { a.setChildWord(boxPositions(a), 0, OgawaEdit::kEmptyGroup); }, 1,
         kBeforeFirstSample,
         std::string(kSampleReadFailed) + "Read invalid: Array sample data not stored.\n"},
        {"dimensions slot holding a group",
         [](OgawaEdit& a) { a.setChildWord(boxPositions(a), 1, OgawaEdit::kEmptyGroup); }, 1,
         kBeforeFirstSample,
         std::string(kSampleReadFailed) + "Read invalid: Array sample dimensions not stored.\n"},
        {"one positions sample more claimed than stored",
         [](OgawaEdit& a) {
             const auto header = a.propertyHeader(boxGeometry(a), "P");
             a.writeCount(header.sampleCountOffset, header.countBytes, 49);
         },
         1,
         "{\"meshes\":[{\"name\":\"turntable_box\",\"samples\":49,\"first_sum\":[0,4,0],"
         "\"vertices\":8,\"faces\":6",
         std::string(kSampleReadFailed) + "Read invalid: Array sample data not stored.\n"},
        // an extent of 0: the stock library divided by zero
        {"face counts of extent 0",
         [](OgawaEdit& a) { setExtent(a, boxGeometry(a), ".faceCounts", 0); }, 1,
         kBeforeFirstSample,
         std::string(kSampleReadFailed) + "Read invalid: Array sample DataType extent 0.\n"},
        // the stock library read the last point in part, and the inspection
        // summed bytes that nothing wrote
        {"last positions sample a byte short of its last point",
         [](OgawaEdit& a) { shortenData(a, a.childWord(boxPositions(a), 2 * 47), 1); }, 1,
         kBeforeLastSample,
         std::string(kSampleReadFailed) +
             "Read invalid: Array sample data not a whole number of elements.\n"},
        // bytes changed after they were written
        {"first positions sample changed",
         [](OgawaEdit& a) {
             a.writeBytes(sampleBytesAt(a, boxPositions(a), 0), "\xff\xff\xff\xff");
         },
         1, kBeforeFirstSample, kDamaged},
        {"last positions sample changed",
         [](OgawaEdit& a) {
             a.writeBytes(sampleBytesAt(a, boxPositions(a), 2 * 47) + 20, "\xff\xff\xff\xff");
         },
         1, kBeforeLastSample, kDamaged},
        {"first positions digest changed",
         [](OgawaEdit& a) { a.writeBytes(sampleBytesAt(a, boxPositions(a), 0) - 16, "\x01"); }, 1,
         kBeforeFirstSample, kDamaged},
        {"first face counts changed",
         [](OgawaEdit& a) {
             a.writeBytes(sampleBytesAt(a, a.property(boxGeometry(a), ".faceCounts"), 0), "\x05");
         },
         1, kBeforeFirstSample, kDamaged},
        // a writer that stores no digests is taken at its word
        {"first positions sample changed, no digest",
         [](OgawaEdit& a) {
             const std::uint64_t at = sampleBytesAt(a, boxPositions(a), 0);
             a.writeBytes(at - 16, std::string(16, '\0'));
             a.writeBytes(at, "\xff\xff\xff\xff");
         },
         0, replaced(kWholeSummary, "\"first_sum\":[0,4,0]", "\"first_sum\":[null,4,0]"), ""},
        // what the inspection does not read does not change it
        {"archive string without its terminator",
         [](OgawaEdit& a) {
             shortenData(a, a.childWord(a.property(topProperties(a), "qrv_units"), 0), 1);
         },
         0, kWholeSummary, ""},
    };
    for (const InspectCase& c : cases) {
        SCOPED_TRACE(c.label);
        const RunResult run = runExporter({"--inspect", damaged(c.label, c.damage)});
        EXPECT_EQ(run.exitStatus, c.status);
        EXPECT_EQ(run.out, c.out);
        EXPECT_EQ(run.err, c.err);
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
