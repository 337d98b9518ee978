// Damaged caches, exhaustively: a small three-mesh cache cut at every length,
// and with every byte of its header and first record changed. Every run must
// end with status 0 or 1 and at most one line (one of the exporter's own
// messages or an error of the archive library), and the archive it leaves
// must hold exactly the meshes that the cache rules allow. What the
// rules allow is worked out by a model that walks the same damaged bytes with
// the cache reader and the pose functions, and asks the archive library
// itself (in memory) which mesh objects it refuses. qrv_cache_info runs on
// every variant too: it must refuse with the first fault that reading the
// whole cache meets (the export's message wherever the export meets that
// fault first), or print one line; but for the tests of the polygons'
// values, which it does not make.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include <Alembic/AbcCoreOgawa/All.h>
#include <Alembic/AbcGeom/All.h>
#include <gtest/gtest.h>

#include "cache/cache_reader.h"
#include "cache_builder.h"
#include "export_runs.h"
#include "geometry/pose_transform.h"
#include "messages/messages.h"
#include "reliability_support.h"
#include "test_files.h"

namespace qrv::testing {

using namespace builder;

namespace {

namespace Abc = Alembic::Abc;
namespace AbcA = Alembic::AbcCoreAbstract;
namespace AbcGeom = Alembic::AbcGeom;

struct ExpectedMesh {
    std::string name;
    std::size_t samples = 0;
    std::size_t faceSets = 0;
};

struct ExpectedExport {
    std::string failure;  // empty when the export succeeds
    bool libraryFailure = false;
    bool archiveCreated = false;
    std::vector<ExpectedMesh> meshes;
    std::string completionLine;
};

// The library's side of one mesh, on an archive in memory: the object, then
// its face sets and material-name properties. The library refuses an empty
// name, a name with a slash, a name used before, and a string value holding a
// zero byte.
class LibraryModel {
public:
    explicit LibraryModel(std::uint32_t fps)
        : archive_(Alembic::AbcCoreOgawa::WriteArchive()(&bytes_, Abc::MetaData()),
                   Abc::ErrorHandler::kThrowPolicy),
          sampling_(
              archive_.addTimeSampling(AbcA::TimeSampling(1.0 / static_cast<double>(fps), 0.0))) {}

    // Returns the library's message when it refuses; `mesh` then holds how far
    // the object got.
    std::optional<std::string> addMesh(const MeshRecord& record, bool& created,
                                       ExpectedMesh& mesh) {
        try {
            AbcGeom::OPolyMesh object(archive_.getTop(), record.name, sampling_);
            created = true;
            AbcGeom::OPolyMeshSchema& schema = object.getSchema();
            const std::vector<std::int32_t> noFaces;
            for (std::uint32_t k = 0; k < record.materialGroupCount; ++k) {
                const std::string name = "material_" + std::to_string(k);
                AbcGeom::OFaceSet faceSet = schema.createFaceSet(name);
                faceSet.getSchema().set(
                    AbcGeom::OFaceSetSchema::Sample(Abc::Int32ArraySample(noFaces)));
                ++mesh.faceSets;
                Abc::OStringProperty materialName(schema.getUserProperties(), name + "_name");
                materialName.set(record.materialNames[k]);
            }
        } catch (const std::exception& refusal) {
            return std::string(refusal.what());
        }
        return std::nullopt;
    }

private:
    std::ostringstream bytes_;
    Abc::OArchive archive_;
    std::uint32_t sampling_;
};

// Header failure: no archive at all. Otherwise the meshes before the failing
// record are complete; a record that fails its own reading leaves nothing; a
// mesh that fails in sample s (its pose cannot be read or a posed value is not
// finite) is there with s samples.
ExpectedExport predictExport(const std::string& bytes) {
    ExpectedExport expected;
    std::istringstream in(bytes);
    std::optional<CacheReader> reader;
    try {
        reader.emplace(in);
    } catch (const std::runtime_error& failure) {
        expected.failure = failure.what();
        return expected;
    }
    const CacheHeader header = reader->header();
    expected.archiveCreated = true;
    LibraryModel library(header.fps);
    try {
        for (std::uint32_t m = 0; m < header.meshCount; ++m) {
            const MeshRecord record = reader->readMeshRecord();
            ExpectedMesh mesh{record.name};
            bool created = false;
            if (const auto refusal = library.addMesh(record, created, mesh)) {
                if (created) {
                    expected.meshes.push_back(mesh);
                }
                expected.failure = *refusal;
                expected.libraryFailure = true;
                return expected;
            }
            expected.meshes.push_back(mesh);
            std::vector<Imath::V3f> points(record.vertexCount);
            std::vector<Imath::V3f> normals(record.indexCount);
            for (std::uint32_t s = 0; s < record.sampleCount; ++s) {
                const PoseMatrix pose = reader->readPoseMatrix();
                posePoints(record.restPositions.data(), points.size(), pose, header.axisMode,
                           points.data());
                poseNormals(record.normals.data(), normals.size(), pose, header.axisMode,
                            normals.data());
                ++expected.meshes.back().samples;
            }
        }
    } catch (const std::runtime_error& failure) {
        expected.failure = failure.what();
        return expected;
    }
    expected.completionLine =
        "Alembic Ogawa export completed: " + std::to_string(header.meshCount) + " meshes, " +
        std::to_string(header.poseCount) + " poses at " + std::to_string(header.fps) + " FPS.\n";
    return expected;
}

// The first failure of reading the whole cache as the export reads it,
// records and poses, with nothing posed or created: what qrv_cache_info must
// refuse the cache with; "" when it reads.
std::string readingFailure(const std::string& bytes) {
    std::istringstream in(bytes);
    try {
        CacheReader reader(in);
        for (std::uint32_t m = 0; m < reader.header().meshCount; ++m) {
            const MeshRecord record = reader.readMeshRecord();
            for (std::uint32_t s = 0; s < record.sampleCount; ++s) {
                reader.readPoseMatrix();
            }
        }
    } catch (const std::runtime_error& failure) {
        return failure.what();
    }
    return "";
}

std::string quoted(const std::string& text) { return "\"" + text + "\""; }

// Empty when qrv_cache_info's run is what reading the cache predicts, and
// agrees with the export where the export fails by reading.
std::string compareInformation(const RunResult& run, const std::string& failure,
                               const ExpectedExport& exported) {
    if (!exported.libraryFailure && !exported.failure.empty() &&
        exported.failure != message::kNonFinitePoint && exported.failure != failure) {
        return "the export fails with " + quoted(exported.failure) + ", reading with " +
               quoted(failure);
    }
    if (failure == message::kPolygonCountMismatch || failure == message::kPolygonIndexOutOfBounds) {
        // it reads on past the polygons: one line, or a fault after them
        const bool oneLine = run.exitStatus == 0 && run.out.rfind("{\"cache\":", 0) == 0;
        const bool later = run.exitStatus == 1 &&
                           message::isCacheMessage(run.err.substr(0, run.err.size() - 1)) &&
                           run.err != failure + "\n";
        return oneLine || later ? ""
                                : "qrv_cache_info: status " + std::to_string(run.exitStatus) +
                                      ", standard error " + quoted(run.err);
    }
    if (failure.empty()) {
        const bool oneLine =
            run.out.rfind("{\"cache\":", 0) == 0 && run.out.find('\n') == run.out.size() - 1;
        return run.exitStatus == 0 && oneLine && run.err.empty()
                   ? ""
                   : "qrv_cache_info: expected one line, got status " +
                         std::to_string(run.exitStatus) + ", standard output " + quoted(run.out) +
                         ", standard error " + quoted(run.err);
    }
    return run.exitStatus == 1 && run.out.empty() && run.err == failure + "\n"
               ? ""
               : "qrv_cache_info: expected " + quoted(failure) + ", got status " +
                     std::to_string(run.exitStatus) + ", standard output " + quoted(run.out) +
                     ", standard error " + quoted(run.err);
}

// Empty when the archive holds exactly the expected meshes; otherwise what differs.
std::string compareArchive(const std::string& path, const std::vector<ExpectedMesh>& meshes) {
    try {
        Abc::IArchive archive(Alembic::AbcCoreOgawa::ReadArchive(), path);
        Abc::IObject top = archive.getTop();
        if (top.getNumChildren() != meshes.size()) {
            return "archive holds " + std::to_string(top.getNumChildren()) + " objects, expected " +
                   std::to_string(meshes.size());
        }
        for (std::size_t i = 0; i < meshes.size(); ++i) {
            const Abc::ObjectHeader& header = top.getChildHeader(i);
            if (header.getName() != meshes[i].name || !AbcGeom::IPolyMesh::matches(header)) {
                return "object " + std::to_string(i) + " is " + quoted(header.getName()) +
                       ", expected the mesh " + quoted(meshes[i].name);
            }
            AbcGeom::IPolyMesh mesh(top.getChild(i), Abc::kWrapExisting);
            std::vector<std::string> faceSets;
            mesh.getSchema().getFaceSetNames(faceSets);
            if (mesh.getSchema().getNumSamples() != meshes[i].samples ||
                faceSets.size() != meshes[i].faceSets) {
                return "mesh " + quoted(meshes[i].name) + " has " +
                       std::to_string(mesh.getSchema().getNumSamples()) + " samples and " +
                       std::to_string(faceSets.size()) + " face sets, expected " +
                       std::to_string(meshes[i].samples) + " and " +
                       std::to_string(meshes[i].faceSets);
            }
        }
    } catch (const std::exception& failure) {
        return "archive does not open: " + qrv::testing::foldLineBreaks(failure.what());
    }
    return "";
}

// Empty when the run and what it left are what the model expects.
std::string compareRun(const RunResult& run, const ExpectedExport& expected,
                       const std::string& archivePath) {
    if (run.exitStatus != 0 && run.exitStatus != 1) {
        return "ended with status " + std::to_string(run.exitStatus) + ", standard error " +
               quoted(run.err);
    }
    if (expected.failure.empty()) {
        if (run.exitStatus != 0 || run.out != expected.completionLine || !run.err.empty()) {
            return "expected success, got status " + std::to_string(run.exitStatus) +
                   ", standard output " + quoted(run.out) + ", standard error " + quoted(run.err);
        }
    } else {
        if (!expected.libraryFailure && !message::isCacheMessage(expected.failure)) {
            return "the model met a failure that is not the exporter's: " +
                   quoted(expected.failure);
        }
        const std::string line = qrv::testing::foldLineBreaks(expected.failure) + "\n";
        if (run.exitStatus != 1 || !run.out.empty() || run.err != line) {
            return "expected failure " + quoted(line) + ", got status " +
                   std::to_string(run.exitStatus) + ", standard output " + quoted(run.out) +
                   ", standard error " + quoted(run.err);
        }
    }
    if (!expected.archiveCreated) {
        return fileExists(archivePath) ? "an archive was created after a header failure" : "";
    }
    return compareArchive(archivePath, expected.meshes);
}

// Three meshes in about a kilobyte: a static triangle with two material groups
// (one unused), a triangle animated over two poses with one group, and a
// static triangle without groups. The names are one byte change away from a
// name with a slash ("rig/1") and from the next mesh's name ("rig.2"). The
// first pose stretches x by the largest binary exponent (0x7FEF000000000000),
// one increment of its second byte away from infinity.
CacheScene threeMeshes() {
    CacheScene scene;
    scene.fps = 24;
    scene.poseCount = 2;
    scene.axisMode = 1;
    MeshScene first = triangleMesh("rig.1");
    first.materialNames = {"wood", "felt"};
    PoseMatrix stretched = rotateZTranslatePose(0.5, 1, 2, 3);
    stretched.getValue()[0] = std::ldexp(1.9375, 1023);
    first.poses = {stretched};
    MeshScene second = triangleMesh("rig.2");
    second.materialNames = {"felt"};
    second.poses = {identityPose(), translationPose(0, 0, 4)};
    MeshScene third = triangleMesh("rig.3");
    third.poses = {scalePose(2, 2, 2)};
    scene.meshes = {first, second, third};
    return scene;
}

struct Variant {
    std::string what;
    std::string bytes;
};

// Runs every variant through the executable, and in this process with the
// samples posed while the ones before them are written, and compares each
// run with the model; reports how many differ, with the first few, and
// returns how many variants the model sees end in each way.
std::map<std::string, std::size_t> sweep(const std::vector<Variant>& variants) {
    ScratchDir dir;
    std::vector<Launch> launches;
    std::vector<Launch> informations;
    for (std::size_t i = 0; i < variants.size(); ++i) {
        const std::string cache = dir.file("cache" + std::to_string(i) + ".bin");
        writeFile(cache, variants[i].bytes);
        launches.push_back(exporterLaunch({cache, dir.file("out" + std::to_string(i) + ".abc")}));
        informations.push_back(cacheInfoLaunch({cache}));
    }
    const std::vector<RunResult> runs = launch::runAll(launches, parallelRuns());
    const std::vector<RunResult> informed = launch::runAll(informations, parallelRuns());

    std::map<std::string, std::size_t> outcomes;
    std::vector<std::string> departures;
    for (std::size_t i = 0; i < variants.size(); ++i) {
        const ExpectedExport expected = predictExport(variants[i].bytes);
        const std::string difference = compareRun(runs[i], expected, launches[i].args[1]);
        if (!difference.empty()) {
            departures.push_back(variants[i].what + ": " + difference);
        }
        const std::string overlapped = dir.file("overlapped" + std::to_string(i) + ".abc");
        const std::string overlapDifference = compareRun(
            exportInThisProcess(launches[i].args[0], overlapped, Posing::kOnSecondThread), expected,
            overlapped);
        if (!overlapDifference.empty()) {
            departures.push_back(variants[i].what + ", overlapped: " + overlapDifference);
        }
        const std::string informationDifference =
            compareInformation(informed[i], readingFailure(variants[i].bytes), expected);
        if (!informationDifference.empty()) {
            departures.push_back(variants[i].what + ": " + informationDifference);
        }
        ++outcomes[expected.failure.empty()  ? "success"
                   : expected.libraryFailure ? "library failure"
                                             : expected.failure];
    }
    std::string shown;
    for (std::size_t i = 0; i < departures.size() && i < 10; ++i) {
        shown += "\n  " + departures[i];
    }
    EXPECT_TRUE(departures.empty()) << departures.size() << " of " << variants.size()
                                    << " variants differ from the model:" << shown;
    return outcomes;
}

TEST(CacheDamageSweep, CutAtEveryLength) {
    const std::string intact = buildCache(threeMeshes()).bytes;
    std::vector<Variant> variants;
    for (std::size_t length = 0; length <= intact.size(); ++length) {
        variants.push_back(
            {"cut to " + std::to_string(length) + " bytes", intact.substr(0, length)});
    }
    const std::map<std::string, std::size_t> outcomes = sweep(variants);
    // the model's own reach: every way a cut can end, and the intact cache
    for (const char* outcome : {"Invalid QRV animation cache", "Truncated animation cache",
                                "Truncated cache string", "Truncated cache array", "success"}) {
        EXPECT_GT(outcomes.count(outcome), 0u) << outcome;
    }
}

TEST(CacheDamageSweep, ChangedByteInHeaderAndFirstRecord) {
    const BuiltCache cache = buildCache(threeMeshes());
    const std::size_t firstRecordEnd = cache.field("mesh[1].name.length").offset;
    std::vector<Variant> variants;
    for (std::size_t offset = 0; offset < firstRecordEnd; ++offset) {
        std::string flipped = cache.bytes;
        flipped[offset] = static_cast<char>(flipped[offset] ^ 0xFF);
        variants.push_back({"byte " + std::to_string(offset) + " xor 0xff", flipped});
        std::string incremented = cache.bytes;
        incremented[offset] = static_cast<char>(incremented[offset] + 1);
        variants.push_back({"byte " + std::to_string(offset) + " plus 1", incremented});
    }
    const std::map<std::string, std::size_t> outcomes = sweep(variants);
    // the model's own reach: refusals of the library and of the posing
    for (const char* outcome :
         {"library failure", "Non-finite exported point", "Invalid mesh size",
          "Polygon index out of bounds", "Mesh sample count mismatch", "success"}) {
        EXPECT_GT(outcomes.count(outcome), 0u) << outcome;
    }
}

}  // namespace
}  // namespace qrv::testing
