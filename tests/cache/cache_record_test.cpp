// Mesh records and their poses, read as the export reads them: the header,
// then per mesh the record and sampleCount pose matrices. Covers every record
// rule at its boundary, which fault wins when a record has several, what a
// record holds after a successful read, and a cache cut at every length. Every
// case is also read with the records skipped over, from a stream that can
// seek and from one that cannot (a pipe), and must fail with the same message,
// or read, but for the tests of the polygons' values, which skipping does not
// make.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <limits>
#include <sstream>
#include <stdexcept>
#include <streambuf>
#include <string>
#include <vector>

#include "cache/cache_reader.h"
#include "cache_builder.h"

namespace qrv {
namespace {

using namespace builder;

// meshes[m] and poses[m] belong together: after a successful read, poses[m] holds exactly
// meshes[m].sampleCount matrices.
struct CacheContents {
    CacheHeader header;
    std::vector<MeshRecord> meshes;
    std::vector<std::vector<PoseMatrix>> poses;  // per mesh, sample order
};

// The export's order of reads, without the export's work between them.
CacheContents readWholeCache(std::istream& in) {
    CacheContents contents;
    CacheReader reader(in);
    // The header needs no read call of its own; it is there once the reader is constructed, and
    // its meshCount sets how many records the loop asks for.
    contents.header = reader.header();
    for (std::uint32_t m = 0; m < contents.header.meshCount; ++m) {
        contents.meshes.push_back(reader.readMeshRecord());
        // The reference stays valid through the inner loop because the outer vector grows only at
        // the start of the next mesh.
        std::vector<PoseMatrix>& poses = contents.poses.emplace_back();
        // A mesh's poses follow its record directly, so all of them must be read before the next
        // readMeshRecord; stopping early would make the next record start inside pose data.
        for (std::uint32_t s = 0; s < contents.meshes.back().sampleCount; ++s) {
            poses.push_back(reader.readPoseMatrix());
        }
    }
    return contents;
}

// The same reads with every record skipped over: its sizes, per mesh.
std::vector<MeshRecordSizes> skipWholeCache(std::istream& in) {
    std::vector<MeshRecordSizes> meshes;
    CacheReader reader(in);
    for (std::uint32_t m = 0; m < reader.header().meshCount; ++m) {
        meshes.push_back(reader.skipMeshRecord());
        for (std::uint32_t s = 0; s < meshes.back().sampleCount; ++s) {
            reader.readPoseMatrix();
        }
    }
    return meshes;
}

std::istringstream streamOf(const std::string& bytes) {
    // The stream holds its own copy of the bytes, so callers may pass a temporary such as a
    // substr. Binary mode keeps the bytes free of newline translation.
    return std::istringstream(bytes, std::ios::in | std::ios::binary);
}

// The bytes of a string as a pipe gives them: read forward, no position, no
// end known before it is reached. Counts what it hands out.
class PipeBuffer : public std::stringbuf {
public:
    explicit PipeBuffer(const std::string& bytes) : std::stringbuf(bytes, std::ios::in) {}

protected:
    pos_type seekoff(off_type, std::ios_base::seekdir, std::ios_base::openmode) override {
        return pos_type(off_type(-1));
    }
    pos_type seekpos(pos_type, std::ios_base::openmode) override { return pos_type(off_type(-1)); }
};

// The message of `read`'s first failure, "" when it reads.
std::string messageOf(const std::function<void()>& read) {
    try {
        read();
    } catch (const std::runtime_error& e) {
        return e.what();
    }
    return "";
}

bool isPolygonValueMessage(const std::string& message) {
    return message == "Polygon count mismatch" || message == "Polygon index out of bounds";
}

// What skipping over the records of `bytes` must give, where reading them gave
// `message`: the same, but for the tests of the polygons' values, which need
// the arrays and are not made: skipping goes on past them.
void expectSkippedAsRead(std::istream& in, const std::string& message, const char* how) {
    const std::string skipped = messageOf([&] { skipWholeCache(in); });
    if (isPolygonValueMessage(message)) {
        EXPECT_FALSE(isPolygonValueMessage(skipped)) << how << ": " << skipped;
    } else {
        EXPECT_EQ(skipped, message) << how;
    }
}

// The message of the first failure reading the whole cache, "" when it reads;
// skipping over its records, whether the cache's end is known or not, fails
// the same way.
std::string failureOf(const std::string& bytes) {
    std::istringstream read = streamOf(bytes);
    const std::string message = messageOf([&] { readWholeCache(read); });
    std::istringstream skipped = streamOf(bytes);
    expectSkippedAsRead(skipped, message, "records skipped over");
    PipeBuffer pipe(bytes);
    std::istream piped(&pipe);
    expectSkippedAsRead(piped, message, "records skipped over in a pipe");
    return message;
}

// Overwrites four bytes in place, lowest byte first whatever the host's byte order: 1000 (0x3e8)
// is stored as e8 03 00 00. The file's length does not change. Indexing is unchecked, so offset +
// 4 must lie within the string.
void patchU32(std::string& bytes, std::size_t offset, std::uint32_t value) {
    for (std::size_t i = 0; i < 4; ++i) {
        bytes[offset + i] = static_cast<char>(value >> (8 * i));
    }
}

template <class A, class B>
bool sameBytes(const A& read, const B& written) {
    // Bits are compared, not values: a NaN matches the same NaN, and -0.0 differs from 0.0, which
    // == would get the other way round. Sizes are compared first so memcmp stays inside both
    // arrays, and empty arrays skip it because their data() may be null. Both element types must
    // have the same size, since the length is taken from the first.
    return read.size() == written.size() &&
           (read.empty() ||
            std::memcmp(read.data(), written.data(), read.size() * sizeof(read[0])) == 0);
}

// What was written is what is read, bit for bit: counts, names, arrays.
void expectRecordMatches(const MeshRecord& record, const MeshScene& mesh) {
    EXPECT_EQ(record.name, mesh.name);
    // Counts are held against the lengths of the scene's arrays, not against count fields a case
    // may have set on the scene, so this suits only scenes whose counts and arrays agree.
    EXPECT_EQ(record.vertexCount, mesh.restPositions.size());
    EXPECT_EQ(record.faceCount, mesh.faceCounts.size());
    EXPECT_EQ(record.indexCount, mesh.faceIndices.size());
    EXPECT_TRUE(sameBytes(record.restPositions, mesh.restPositions));
    EXPECT_TRUE(sameBytes(record.faceCounts, mesh.faceCounts));
    EXPECT_TRUE(sameBytes(record.faceIndices, mesh.faceIndices));
    EXPECT_TRUE(sameBytes(record.uvs, mesh.uvs));
    EXPECT_TRUE(sameBytes(record.normals, mesh.normals));
    EXPECT_EQ(record.materialGroupCount, mesh.materialNames.size());
    EXPECT_EQ(record.materialNames, mesh.materialNames);
    EXPECT_TRUE(sameBytes(record.faceMaterialIds, mesh.faceMaterialIds));
    EXPECT_EQ(record.sampleCount, mesh.poses.size());
}

void expectPosesMatch(const std::vector<PoseMatrix>& read, const std::vector<PoseMatrix>& written) {
    // A fatal assertion leaves only this helper, and the caller goes on. It is needed here because
    // the loop indexes both vectors by the size of the first.
    ASSERT_EQ(read.size(), written.size());
    for (std::size_t s = 0; s < read.size(); ++s) {
        EXPECT_EQ(std::memcmp(read[s].getValue(), written[s].getValue(), sizeof read[s]), 0)
            << "pose " << s;
    }
}

// Fills the 16 elements with consecutive values, so a swapped, shifted or transposed element
// shows: numberedPose(1) holds 1 to 16.
PoseMatrix numberedPose(double first) {
    PoseMatrix pose;
    for (std::size_t i = 0; i < 16; ++i) {
        pose.getValue()[i] = first + static_cast<double>(i);
    }
    return pose;
}

// A square of two triangles in two material groups: V 4, F 2, I 6.
MeshScene squareMesh() {
    // Everything agrees with everything else here, so a case that changes one thing has one fault.
    // One pose suits RecordCase's default poseCount of 1, and 3 is the highest valid index.
    MeshScene mesh;
    mesh.name = "square";
    mesh.restPositions = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}};
    mesh.faceCounts = {3, 3};
    mesh.faceIndices = {0, 1, 2, 0, 2, 3};
    // UVs and normals are stored per corner, six of each, not per point. They follow faceIndices:
    // corners 0 and 3 both use point 0 and so repeat {0, 0}.
    mesh.uvs = {{0, 0}, {1, 0}, {1, 1}, {0, 0}, {1, 1}, {0, 1}};
    mesh.normals = std::vector<Imath::V3f>(6, Imath::V3f(0, 0, 1));
    mesh.materialNames = {"red", "blue"};
    mesh.faceMaterialIds = {0, 1};
    mesh.poses = {numberedPose(1)};
    return mesh;
}

std::vector<PoseMatrix> poses(std::size_t count) {
    std::vector<PoseMatrix> result;
    for (std::size_t s = 0; s < count; ++s) {
        // Poses start 100 apart and span 16 values, so no two share a number: pose 0 holds 0 to
        // 15, pose 1 holds 100 to 115. A pose returned out of order cannot match.
        result.push_back(numberedPose(100.0 * static_cast<double>(s)));
    }
    return result;
}

constexpr std::int32_t kInt32Min = std::numeric_limits<std::int32_t>::min();
constexpr std::int32_t kInt32Max = std::numeric_limits<std::int32_t>::max();

// A case can act at two stages: change edits the scene before it is built, damage edits the
// finished bytes, for faults such as a cut file or a false length. Cases are filled in by
// position, so one that gives damage must also spell out poseCount, even when it is 1.
struct RecordCase {
    const char* label;
    // Called without a check for every case, so it must be set; a case with nothing to change
    // passes an empty lambda.
    std::function<void(MeshScene&)> change;
    const char* message;  // "" when the cache must read
    std::uint32_t poseCount = 1;
    std::function<void(BuiltCache&)> damage = nullptr;
};

// One-mesh caches built from squareMesh() with one change each; accepted
// records must also come back exactly as written.
void runRecordCases(const std::vector<RecordCase>& cases) {
    for (const RecordCase& c : cases) {
        SCOPED_TRACE(c.label);
        CacheScene scene;
        scene.poseCount = c.poseCount;
        // Each case starts from a fresh square, so one case's change cannot leak into the next.
        scene.meshes = {squareMesh()};
        c.change(scene.meshes[0]);
        BuiltCache cache = builder::buildCache(scene);
        if (c.damage) {
            c.damage(cache);
        }
        // Compared as text: the message must be exactly the expected one, so a record refused for
        // another reason fails the case as well.
        EXPECT_EQ(failureOf(cache.bytes), c.message);
        // An empty message marks a record that must be accepted. failureOf keeps no contents, so
        // the bytes are read a second time to compare them with the scene.
        if (*c.message == '\0') {
            std::istringstream in = streamOf(cache.bytes);
            const CacheContents contents = readWholeCache(in);
            expectRecordMatches(contents.meshes.at(0), scene.meshes[0]);
            expectPosesMatch(contents.poses.at(0), scene.meshes[0].poses);
        }
    }
}

// Looks the field up by the name the builder recorded and replaces only its stored number. The
// bytes after it stay as they were, which is how a length comes to disagree with its text.
void setU32(BuiltCache& cache, const std::string& field, std::uint32_t value) {
    patchU32(cache.bytes, cache.field(field).offset, value);
}

// Accepted ranges are 1 to 20,000,000 points, 1 to 30,000,000 faces and 3 to 100,000,000 corners,
// tried on both sides of each end. The overrides change only the stored counts, while the arrays
// keep the square's lengths. An indexCount of 33,333,334 would need 100,000,002 normal floats,
// above the array limit, but the file already ends in an earlier array, so the truncation is
// reported.
TEST(CacheMeshRecord, SizeLimits) {
    runRecordCases({
        {"the square as built", [](MeshScene&) {}, ""},
        {"vertexCount 0", [](MeshScene& m) { m.vertexCount = 0; }, "Invalid mesh size"},
        {"vertexCount 20,000,001", [](MeshScene& m) { m.vertexCount = 20000001; },
         "Invalid mesh size"},
        {"vertexCount 2^32-1", [](MeshScene& m) { m.vertexCount = 0xffffffff; },
         "Invalid mesh size"},
        {"faceCount 0", [](MeshScene& m) { m.faceCount = 0; }, "Invalid mesh size"},
        {"faceCount 30,000,001", [](MeshScene& m) { m.faceCount = 30000001; }, "Invalid mesh size"},
        {"indexCount 0", [](MeshScene& m) { m.indexCount = 0; }, "Invalid mesh size"},
        {"indexCount 2", [](MeshScene& m) { m.indexCount = 2; }, "Invalid mesh size"},
        {"indexCount 100,000,001", [](MeshScene& m) { m.indexCount = 100000001; },
         "Invalid mesh size"},
        // the maxima pass the size test; the short file then ends inside the array they size
        {"vertexCount 20,000,000", [](MeshScene& m) { m.vertexCount = 20000000; },
         "Truncated cache array"},
        {"faceCount 30,000,000", [](MeshScene& m) { m.faceCount = 30000000; },
         "Truncated cache array"},
        {"indexCount 100,000,000", [](MeshScene& m) { m.indexCount = 100000000; },
         "Truncated cache array"},
        {"indexCount 33,333,334", [](MeshScene& m) { m.indexCount = 33333334; },
         "Truncated cache array"},
        {"the minima: one point, one polygon, three corners",
         [](MeshScene& m) {
             // With a single point the only valid index is 0, so all three corners repeat it. UVs
             // and normals shrink from six to three to match the corners, and one face needs one
             // material id.
             m.restPositions = {{5, 6, 7}};
             m.faceCounts = {3};
             m.faceIndices = {0, 0, 0};
             m.uvs.resize(3, Imath::V2f(0.5f));
             m.normals.resize(3, Imath::V3f(0, 0, 1));
             m.faceMaterialIds = {1};
         },
         ""},
    });
}

// Two rules are covered: the face counts must add up to indexCount, and every index must lie in 0
// to vertexCount - 1. Single face counts are not judged, so zero and negative entries pass when
// the sum is right.
TEST(CacheMeshRecord, PolygonRules) {
    runRecordCases({
        {"face counts 4, 0, 2 for six corners",
         [](MeshScene& m) {
             // 4 + 0 + 2 gives the square's six corners. The face count rises from two to three,
             // so a third material id is needed as well.
             m.faceCounts = {4, 0, 2};
             m.faceMaterialIds = {0, 1, 0};
         },
         ""},
        {"negative entries keeping the sum",
         [](MeshScene& m) {
             // 9 - 3 = 6, so the sum agrees with indexCount although one entry is negative.
             m.faceCounts = {9, -3};
         },
         ""},
        {"face counts sum to 7",
         [](MeshScene& m) {
             m.faceCounts = {3, 4};
         },
         "Polygon count mismatch"},
        {"face counts sum to 5",
         [](MeshScene& m) {
             m.faceCounts = {3, 2};
         },
         "Polygon count mismatch"},
        // both sums come to 6 modulo 2^32: the sum must not wrap
        {"sum 2^32 + 6",
         [](MeshScene& m) {
             // 2 * (2^31 - 1) + 8 = 2^32 + 6, which a 32-bit sum would take for the correct 6.
             m.faceCounts = {kInt32Max, kInt32Max, 8};
             m.faceMaterialIds = {0, 0, 0};
         },
         "Polygon count mismatch"},
        {"sum -2^32 + 6",
         [](MeshScene& m) {
             // 2 * -2^31 + 6 = -2^32 + 6, the same trap from the negative side.
             m.faceCounts = {kInt32Min, kInt32Min, 6};
             m.faceMaterialIds = {0, 0, 0};
         },
         "Polygon count mismatch"},
        {"mismatch and an index out of range",
         [](MeshScene& m) {
             m.faceCounts = {3, 4};
             // Index 4 is one past the last point, so it would be refused by itself; the expected
             // message shows that the sum is tested first.
             m.faceIndices[5] = 4;
         },
         "Polygon count mismatch"},
        {"index equal to vertexCount", [](MeshScene& m) { m.faceIndices[5] = 4; },
         "Polygon index out of bounds"},
        {"index -1", [](MeshScene& m) { m.faceIndices[0] = -1; }, "Polygon index out of bounds"},
        {"index int32 minimum", [](MeshScene& m) { m.faceIndices[2] = kInt32Min; },
         "Polygon index out of bounds"},
        {"index int32 maximum", [](MeshScene& m) { m.faceIndices[3] = kInt32Max; },
         "Polygon index out of bounds"},
        {"index vertexCount - 1 in every corner",
         [](MeshScene& m) { m.faceIndices = {3, 3, 3, 3, 3, 3}; }, ""},
    });
}

// The number of groups is limited to 100,000, but neither the names nor the ids are checked
// against anything: names may be empty or repeat, and ids may point at no group. In the last case
// the length of 1000 is under the string limit yet more than the bytes left, so the read of the
// text fails, not the limit test.
TEST(CacheMeshRecord, MaterialGroups) {
    runRecordCases({
        {"no groups and no names",
         [](MeshScene& m) {
             m.materialNames.clear();
             // Both faces keep id 0 although no group exists; ids are stored per face whatever the
             // group count is.
             m.faceMaterialIds = {0, 0};
         },
         ""},
        {"ids at and beyond the group count",
         [](MeshScene& m) {
             // With two groups the ids 0 and 1 name a group. Here 2 is the first that does not and
             // 0xffffffff the largest that can be stored; both must come back unchanged.
             m.faceMaterialIds = {2, 0xffffffff};
         },
         ""},
        {"empty, repeated and zero-holding names",
         [](MeshScene& m) {
             // The explicit length of 3 is needed because construction from a plain literal would
             // stop at the zero and give "a".
             m.materialNames = {"", "dup", std::string("a\0b", 3), "dup", ""};
         },
         ""},
        {"100,000 groups", [](MeshScene& m) { m.materialNames.assign(100000, "g"); }, ""},
        {"100,001 groups", [](MeshScene& m) { m.materialGroupCount = 100001; },
         "Too many material groups"},
        {"2^32-1 groups", [](MeshScene& m) { m.materialGroupCount = 0xffffffff; },
         "Too many material groups"},
        {"a group name running past the end", [](MeshScene&) {}, "Truncated cache string", 1,
         [](BuiltCache& c) { setU32(c, "mesh[0].materialNames[1].length", 1000); }},
    });
}

// A mesh has either one sample or exactly poseCount of them. Any other count is refused, even when
// the file holds that many poses, as with 2 and 4 against a poseCount of 3.
TEST(CacheMeshRecord, SampleCountAndPoses) {
    runRecordCases({
        {"sampleCount 0", [](MeshScene& m) { m.poses.clear(); }, "Mesh sample count mismatch"},
        {"sampleCount 2 with poseCount 3", [](MeshScene& m) { m.poses = poses(2); },
         "Mesh sample count mismatch", 3},
        {"sampleCount 4 with poseCount 3", [](MeshScene& m) { m.poses = poses(4); },
         "Mesh sample count mismatch", 3},
        {"sampleCount 2 with poseCount 1", [](MeshScene& m) { m.poses = poses(2); },
         "Mesh sample count mismatch", 1},
        {"sampleCount 1 with poseCount 3", [](MeshScene& m) { m.poses = poses(1); }, "", 3},
        {"sampleCount 3 with poseCount 3", [](MeshScene& m) { m.poses = poses(3); }, "", 3},
        {"sampleCount 1 with poseCount 3601", [](MeshScene& m) { m.poses = poses(1); }, "", 3601},
        {"sampleCount 3601 with poseCount 3601", [](MeshScene& m) { m.poses = poses(3601); }, "",
         3601},
        {"last pose one byte short", [](MeshScene& m) { m.poses = poses(3); },
         "Truncated cache array", 3, [](BuiltCache& c) { c.bytes.pop_back(); }},
        {"third of three poses missing",
         [](MeshScene& m) {
             m.poses = poses(2);
             // Two poses are written but three are claimed. Three equals poseCount, so the record
             // is accepted and the failure comes only when the third matrix is read.
             m.sampleCount = 3;
         },
         "Truncated cache array", 3},
    });
}

// Each step fails at once, so the earliest fault in the file names the
// failure, whatever follows it.
TEST(CacheMeshRecord, FirstFaultInFileOrderDecides) {
    // Either change alone gives "Invalid mesh size", so any other message in a case using this
    // shows that an earlier step failed first.
    const auto badSizes = [](MeshScene& m) {
        m.vertexCount = 0;
        m.indexCount = 2;
    };
    // The first two cases differ by one in the name length: 1,048,577 is refused by the limit,
    // while 1,048,576 passes it and then runs out of bytes. The cuts land inside a value: offset +
    // 2 leaves half of indexCount, and offset + 5 leaves one whole index and a byte of the next.
    runRecordCases({
        {"name over the limit before a bad vertexCount", badSizes,
         "Cache string exceeds export limit", 1,
         [](BuiltCache& c) { setU32(c, "mesh[0].name.length", 1048577); }},
        {"name running past the end before a bad vertexCount", badSizes, "Truncated cache string",
         1, [](BuiltCache& c) { setU32(c, "mesh[0].name.length", 1048576); }},
        // the three counts are read before any is tested
        {"file ending inside indexCount after a bad vertexCount", badSizes,
         "Truncated animation cache", 1,
         [](BuiltCache& c) { c.bytes.resize(c.field("mesh[0].indexCount").offset + 2); }},
        // both arrays are read before their sum is tested
        {"file ending inside the indices after a count mismatch",
         [](MeshScene& m) {
             m.faceCounts = {3, 4};
         },
         "Truncated cache array", 1,
         [](BuiltCache& c) { c.bytes.resize(c.field("mesh[0].faceIndices").offset + 5); }},
        {"bad sizes before an index out of range",
         [](MeshScene& m) {
             m.faceCount = 0;
             m.faceIndices[0] = -1;
         },
         "Invalid mesh size"},
        {"index out of range before too many groups and a bad sampleCount",
         [](MeshScene& m) {
             // Three faults in file order: index 99 with only four points, one group too many, and
             // no samples. The first must win. The next case cuts the file in the uvs and still
             // expects the index message, so indices are checked before the uvs are read.
             m.faceIndices[1] = 99;
             m.materialGroupCount = 100001;
             m.poses.clear();
         },
         "Polygon index out of bounds"},
        {"truncated uvs cannot hide an index fault", [](MeshScene& m) { m.faceIndices[1] = 99; },
         "Polygon index out of bounds", 1,
         [](BuiltCache& c) { c.bytes.resize(c.field("mesh[0].uvs").offset + 3); }},
        {"too many groups before a bad sampleCount",
         [](MeshScene& m) {
             m.materialGroupCount = 100001;
             m.poses.clear();
         },
         "Too many material groups"},
        {"group name over the limit before a bad sampleCount",
         [](MeshScene& m) { m.poses.clear(); }, "Cache string exceeds export limit", 1,
         [](BuiltCache& c) { setU32(c, "mesh[0].materialNames[1].length", 0xffffffff); }},
        {"bad sampleCount before missing poses", [](MeshScene& m) { m.sampleCount = 2; },
         "Mesh sample count mismatch", 3},
    });
}

TEST(CacheMeshRecord, FieldsComeThroughBitForBitAndTheStreamStopsAtThePoses) {
    // Copies the bits into a double without any arithmetic, so NaN payloads that no literal can
    // express reach the scene intact.
    auto bitsOf = [](std::uint64_t bits) {
        double value;
        std::memcpy(&value, &bits, sizeof value);
        return value;
    };
    MeshScene mesh = squareMesh();
    // The explicit length keeps the zeros at the start and in the middle; without it the name
    // would be empty.
    mesh.name = std::string("\0na\0me\xff", 7);
    // Values that a conversion or a value-based copy could alter: negative zero, a NaN with a
    // payload, a subnormal, an infinity.
    mesh.restPositions = {{-0.0, bitsOf(0x7ff8000000000123), 1e-310},
                          {std::numeric_limits<double>::infinity(), -1.5, 3.25},
                          {1e300, -2.0, 0.1},
                          {7, 8, 9}};
    mesh.uvs[2] = {-std::numeric_limits<float>::infinity(),
                   std::numeric_limits<float>::quiet_NaN()};
    mesh.normals[4] = {0.25f, -0.0f, 1e-40f};
    mesh.materialNames = {"", std::string("\0", 1), "red"};
    mesh.faceMaterialIds = {0xfffffffe, 2};
    mesh.poses = poses(2);
    // A signalling NaN: arithmetic on it would give a quiet NaN with other bits, so it comes
    // through only if the matrix is copied as stored.
    mesh.poses[1].getValue()[3] = bitsOf(0xfff0000000000001);
    CacheScene scene;
    scene.poseCount = 2;
    scene.meshes = {mesh};
    const BuiltCache cache = builder::buildCache(scene);

    std::istringstream in = streamOf(cache.bytes);
    // The reader is driven by hand, not through readWholeCache, so that the position can be
    // checked between the record and its first pose.
    CacheReader reader(in);
    const MeshRecord record = reader.readMeshRecord();
    expectRecordMatches(record, mesh);
    EXPECT_EQ(record.name.size(), 7u);
    // The stream must stand on the first pose byte: the record takes all of its own bytes and none
    // of the pose's. bytesRead counts from the start of the file, header included, so it gives the
    // same number.
    EXPECT_EQ(in.tellg(), static_cast<std::streamoff>(cache.field("mesh[0].pose[0]").offset));
    EXPECT_EQ(reader.bytesRead(), cache.field("mesh[0].pose[0]").offset);
    const PoseMatrix first = reader.readPoseMatrix();
    expectPosesMatch({first, reader.readPoseMatrix()}, mesh.poses);
    EXPECT_EQ(reader.bytesRead(), cache.bytes.size());
    EXPECT_EQ(in.tellg(), static_cast<std::streamoff>(cache.bytes.size()));
}

// A record skipped over gives the sizes of what it holds and leaves the stream
// at its poses, as a record read does; where the cache can seek, it seeks over
// everything but the counts and the lengths.
TEST(CacheMeshRecord, SkippedRecordGivesItsSizesAndSeeksOverItsArrays) {
    class CountingBuffer : public std::stringbuf {
    public:
        explicit CountingBuffer(const std::string& bytes) : std::stringbuf(bytes, std::ios::in) {}
        std::uint64_t handedOut = 0;

    protected:
        std::streamsize xsgetn(char* s, std::streamsize n) override {
            const std::streamsize got = std::stringbuf::xsgetn(s, n);
            handedOut += static_cast<std::uint64_t>(got);
            return got;
        }
    };
    MeshScene mesh = squareMesh();
    mesh.name = "a longer name";
    mesh.materialNames = {"", "glass", "brushed steel"};
    mesh.poses = poses(2);
    CacheScene scene;
    scene.poseCount = 2;
    scene.meshes = {mesh, squareMesh()};
    const BuiltCache cache = builder::buildCache(scene);

    CountingBuffer buffer(cache.bytes);
    std::istream in(&buffer);
    CacheReader reader(in);
    const std::uint64_t header = reader.bytesRead();
    const MeshRecordSizes sizes = reader.skipMeshRecord();
    EXPECT_EQ(sizes.nameBytes, 13u);
    EXPECT_EQ(sizes.vertexCount, 4u);
    EXPECT_EQ(sizes.faceCount, 2u);
    EXPECT_EQ(sizes.indexCount, 6u);
    EXPECT_EQ(sizes.materialGroupCount, 3u);
    EXPECT_EQ(sizes.materialNameBytes, 18u);
    EXPECT_EQ(sizes.sampleCount, 2u);
    EXPECT_EQ(reader.bytesRead(), cache.field("mesh[0].pose[0]").offset);
    EXPECT_EQ(in.tellg(), static_cast<std::streamoff>(cache.field("mesh[0].pose[0]").offset));
    // the name's length, three counts, the group count, three names' lengths
    // and the sample count, 4 bytes each
    EXPECT_EQ(buffer.handedOut - header, (1 + 3 + 1 + 3 + 1) * 4);
    expectPosesMatch({reader.readPoseMatrix(), reader.readPoseMatrix()}, mesh.poses);
    EXPECT_EQ(reader.skipMeshRecord().nameBytes, 6u);
}

// A pose read ahead of its turn is what its turn returns, without a second
// read; one that the cache cannot complete fails at its turn, with the short
// read's message, and not before.
TEST(CacheMeshRecord, PoseReadAheadComesAtItsTurn) {
    MeshScene mesh = squareMesh();
    mesh.poses = poses(3);
    CacheScene scene;
    scene.poseCount = 3;
    scene.meshes = {mesh};
    const BuiltCache cache = builder::buildCache(scene);
    // Three files: the whole cache, one ending 100 bytes into the second pose, and one ending just
    // before it. The last two differ in whether the read ahead finds some bytes or none.
    for (const std::size_t cut : {cache.bytes.size(), cache.field("mesh[0].pose[1]").offset + 100,
                                  cache.field("mesh[0].pose[1]").offset}) {
        SCOPED_TRACE(cut);
        std::istringstream in = streamOf(cache.bytes.substr(0, cut));
        CacheReader reader(in);
        reader.readMeshRecord();
        // The first pose is taken in the normal way, so the read ahead concerns pose 1 of 0 to 2.
        const PoseMatrix first = reader.readPoseMatrix();
        const PoseMatrix* ahead = reader.readPoseAhead();
        if (cut < cache.bytes.size()) {
            // A null pointer is the only sign of the short read at this point; the exception is
            // held back until readPoseMatrix asks for that pose.
            EXPECT_EQ(ahead, nullptr);
            try {
                reader.readPoseMatrix();
                ADD_FAILURE() << "no failure";
            } catch (const std::runtime_error& e) {
                EXPECT_STREQ(e.what(), "Truncated cache array");
            }
            continue;
        }
        ASSERT_NE(ahead, nullptr);
        // Copied at once, so the comparison below does not depend on how long the pointed-to
        // matrix keeps its value.
        const PoseMatrix second = *ahead;
        EXPECT_EQ(reader.bytesRead(), cache.field("mesh[0].pose[2]").offset);
        const PoseMatrix atItsTurn = reader.readPoseMatrix();
        // The count already stood at the third pose after the read ahead. That it has not moved
        // shows this pose was handed over without touching the stream.
        EXPECT_EQ(reader.bytesRead(), cache.field("mesh[0].pose[2]").offset);
        // The last pose comes from the stream again, which shows that reading ahead leaves the
        // following reads in step.
        expectPosesMatch({first, atItsTurn, reader.readPoseMatrix()}, mesh.poses);
        expectPosesMatch({second}, {mesh.poses[1]});
    }
}

// Two meshes: an animated box with three groups and three poses, then a
// static triangle whose groups include an empty name (a zero-length field).
CacheScene twoMeshCache() {
    CacheScene scene;
    scene.fps = 24;
    // The box has three samples and the triangle one, so both allowed sample counts occur in one
    // file.
    scene.poseCount = 3;
    scene.axisMode = 1;
    MeshScene box = builder::boxMesh("box");
    box.poses = {builder::identityPose(), builder::translationPose(1, 2, 3),
                 builder::rotateZTranslatePose(0.5, -1, 0, 2)};
    MeshScene triangle = builder::triangleMesh("tri");
    triangle.materialNames = {"", "glass"};
    triangle.faceMaterialIds = {1};
    triangle.poses = {builder::scalePose(2, 2, 2)};
    scene.meshes = {box, triangle};
    return scene;
}

TEST(CacheTruncation, TwoMeshCacheReadsInFullAndIgnoresTrailingBytes) {
    const CacheScene scene = twoMeshCache();
    const std::string bytes = builder::buildCache(scene).bytes;
    // the trailing bytes look like a third, broken record: they must never be read
    const std::string trailing = std::string("\xff\xff\xff\xff", 4) + "junk";
    // Read as a name length, ff ff ff ff would be 4,294,967,295 and exceed the string limit, so
    // even starting on a third record would throw. meshCount must end the reading.
    for (const std::string& file : {bytes, bytes + trailing}) {
        SCOPED_TRACE(file.size());
        std::istringstream in = streamOf(file);
        const CacheContents contents = readWholeCache(in);
        EXPECT_EQ(contents.header.fps, 24u);
        EXPECT_EQ(contents.header.poseCount, 3u);
        EXPECT_EQ(contents.header.meshCount, 2u);
        EXPECT_EQ(contents.header.axisMode, 1u);
        ASSERT_EQ(contents.meshes.size(), 2u);
        for (std::size_t m = 0; m < 2; ++m) {
            expectRecordMatches(contents.meshes[m], scene.meshes[m]);
            expectPosesMatch(contents.poses[m], scene.meshes[m].poses);
        }
        // Both files must stop at the same place, the end of the cache proper, whether or not
        // bytes follow.
        EXPECT_EQ(in.tellg(), static_cast<std::streamoff>(bytes.size()));
    }
}

// Cut after every length short of the whole file: the read must fail with the
// message of the field the cut falls in (a cut at a field's first byte falls
// in that field), never read on into garbage, never succeed.
TEST(CacheTruncation, EveryCutGivesTheMessageOfTheFieldItCuts) {
    const BuiltCache cache = builder::buildCache(twoMeshCache());
    // Running end of the fields seen so far. Each field must start there, with no gap or overlap,
    // or the search below could charge a cut to the wrong field.
    std::size_t end = 0;
    for (const builder::Field& field : cache.fields) {
        ASSERT_EQ(field.offset, end) << field.name << ": the recorded fields must tile the file";
        end += field.size;
    }
    ASSERT_EQ(end, cache.bytes.size());

    std::size_t fieldIndex = 0;
    std::size_t cutsChecked = 0;
    for (std::size_t cut = 0; cut < cache.bytes.size(); ++cut) {
        // A cut belongs to the field whose range holds it: one at offset 40 with size 4 owns cuts
        // 40 to 43. Cuts only grow, so the index never goes back, and it stays in range because
        // the fields end exactly at the file's size. A loop is needed, as a zero-length field owns
        // no cut and must be passed in the same step.
        while (cut >= cache.fields[fieldIndex].offset + cache.fields[fieldIndex].size) {
            ++fieldIndex;  // skips the zero-length fields too
        }
        const builder::Field& field = cache.fields[fieldIndex];
        EXPECT_EQ(failureOf(cache.bytes.substr(0, cut)), field.truncationMessage)
            << "cut at " << cut << ", byte " << cut - field.offset << " of " << field.name;
        ++cutsChecked;
    }
    // Confirms that the loop covered every length, from the empty file to one byte short. The full
    // file is then the one length that must read.
    EXPECT_EQ(cutsChecked, cache.bytes.size());
    EXPECT_EQ(failureOf(cache.bytes), "");
}

}  // namespace
}  // namespace qrv
