// The library floors: programs that write the archive the export writes for a
// cache and time only the archive library's work. Everything an exporter
// computes (reading the cache, posing, bounds, grouping faces) is prepared
// off the clock; each sample's posed arrays are copied into reused buffers
// right before they are handed over, as an exporter hands over data it has
// just computed, and the copy is not timed either. The first touch of those
// buffers is timed: an exporter pays for its fresh memory too, the page
// faults of the arrays it hands over.
//
//   qrv_bench_floor cache output        the path floor: full samples through
//                                       the library's own path-based writer
//   qrv_bench_floor --buffered ...      the buffered floor: full samples
//                                       through a buffered file stream that
//                                       writes as the export's does
//   qrv_bench_floor --changed ...       the changed-only floor: the same
//                                       stream, and after a mesh's first
//                                       sample only what changed (see
//                                       the program's poseChange)
//
// The two full-sample floors are the yardstick for an exporter that hands
// over every array of every sample; the changed-only floor is the least the
// library can be given for the same archive. Prints one line of NAME=VALUE
// figures: the timed wall seconds ("seconds") and processor seconds ("cpu")
// of the timed work, the wall seconds of it that faulted in fresh buffers
// ("fresh"), and what the library was handed: the bytes of every array
// ("handed_bytes"), the points posed for it ("posed_points"), the normals
// posed ("posed_normals": the distinct ones where the export poses repeated
// corner normals once) and the corners they were copied out to
// ("spread_normals").
//
// The floors write with the archive library directly (floor_archive.h), the
// same calls as the export's archive stage, and reach the program only
// through its stages' public headers: the cache reader, the posing and the
// posing policy's threshold.
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <Alembic/AbcGeom/All.h>

#include "app/posing_policy.h"
#include "archive/archive_file.h"
#include "archive/material_groups.h"
#include "cache/cache_reader.h"
#include "floor_archive.h"
#include "geometry/corner_normals.h"
#include "geometry/pose_transform.h"
#include "stopwatch.h"

namespace qrv::floor {
namespace {

// Meshes as large as those whose samples the export hands to its second
// processor write samples long enough (tens of microseconds) to read the
// processor-time clock around each one.
constexpr std::uint64_t kPerRegionElements = qrv::kSecondProcessorMinimumItems;

// The archive on the export's own output file, so that the library's writes
// cost the floor what they cost the export.
class BufferedArchive {
public:
    BufferedArchive(const std::string& path, std::uint32_t fps)
        : file_(path), library_(file_.stream(), fps) {}
    FloorArchive& library() { return library_; }
    void close() {
        library_.release();
        file_.close();
    }

private:
    qrv::ArchiveFile file_;
    FloorArchive library_;
};

// The archive library's own file writer, given a path.
class PathArchive {
public:
    PathArchive(const std::string& path, std::uint32_t fps) : library_(path, fps) {}
    FloorArchive& library() { return library_; }
    void close() { library_.release(); }

private:
    FloorArchive library_;
};

// What the library was handed over a floor's run.
struct Handed {
    double bytes = 0;
    double posedPoints = 0;
    double posedNormals = 0;
    double spreadNormals = 0;

    template <class T>
    void add(qrv::ArrayView<T> items) {
        bytes += static_cast<double>(items.size() * sizeof(T));
    }
};

// A mesh's posed arrays and the copies handed over, allocated off the clock
// and untouched: the copies are faulted in on it (faultIn).
struct FloorBuffers {
    FloorBuffers(const qrv::MeshRecord& record, qrv::CornerNormals& normals_)
        : cornerNormals(normals_),
          posedPositions(record.vertexCount),
          posedNormals(record.indexCount),
          positions(record.vertexCount),
          normals(record.indexCount) {}

    // Touches every page of the buffers handed over, as an exporter's first
    // write into the arrays it hands over does.
    void faultIn() {
        const auto pageBytes = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
        for (qrv::Array<Imath::V3f>* buffer : {&positions, &normals}) {
            auto* bytes = reinterpret_cast<volatile char*>(buffer->data());
            const std::size_t size = buffer->size() * sizeof(Imath::V3f);
            for (std::size_t offset = 0; offset < size; offset += pageBytes) {
                bytes[offset] = 0;
            }
        }
    }

    qrv::CornerNormals& cornerNormals;
    qrv::Array<Imath::V3f> posedPositions;
    qrv::Array<Imath::V3f> posedNormals;
    qrv::Array<Imath::V3f> positions;
    qrv::Array<Imath::V3f> normals;
};

// Poses a sample as far as `change` says, as the export poses it, and copies
// it into the buffers handed over, in the full floors' order (the points, the
// normals, then the copies); returns the sample as the library gets it, an
// empty view leaving its array out, and with the topology and UVs where
// `full`.
qrv::MeshSample prepareSample(const qrv::MeshRecord& record, const qrv::PoseMatrix& pose,
                              qrv::PoseChange change, bool full, std::uint32_t axisMode,
                              FloorBuffers& buffers, Handed& handed) {
    using qrv::PoseChange;
    const bool points = change != PoseChange::kNone;
    const bool normals = change == PoseChange::kPointsAndNormals;
    qrv::MeshSample sample;
    if (points) {
        sample.bounds = qrv::posePoints(record.restPositions.data(), record.vertexCount, pose,
                                        axisMode, buffers.posedPositions.data());
        handed.posedPoints += record.vertexCount;
    }
    if (normals) {
        buffers.cornerNormals.pose(pose, axisMode, buffers.posedNormals.data());
        handed.posedNormals += static_cast<double>(buffers.cornerNormals.posedPerSample());
        if (buffers.cornerNormals.sharesNormals()) {
            handed.spreadNormals += record.indexCount;
        }
    }
    if (points) {
        std::copy(buffers.posedPositions.begin(), buffers.posedPositions.end(),
                  buffers.positions.begin());
        sample.positions = buffers.positions;
    }
    if (normals) {
        std::copy(buffers.posedNormals.begin(), buffers.posedNormals.end(),
                  buffers.normals.begin());
        sample.normals = buffers.normals;
    }
    if (full) {
        sample.first = qrv::FirstSampleArrays::of(record);
        handed.add(sample.first->faceIndices);
        handed.add(sample.first->faceCounts);
        handed.add(sample.first->uvs);
    }
    handed.add(sample.positions);
    handed.add(sample.normals);
    return sample;
}

// Writes the next mesh of `cache` into `archive`, timing the library's calls
// only. With `changedOnly` its first sample carries every array and each later
// sample only what the program's poseChange says changed.
template <class Archive>
void writeFloorMesh(Archive& archive, qrv::CacheReader& cache, bool changedOnly, Stopwatch& clock,
                    Handed& handed) {
    qrv::MeshRecord record = cache.readMeshRecord();
    std::vector<qrv::PoseMatrix> poses;
    for (std::uint32_t s = 0; s < record.sampleCount; ++s) {
        poses.push_back(cache.readPoseMatrix());
    }
    qrv::CornerNormals cornerNormals(std::move(record.normals), record.faceIndices,
                                     record.vertexCount, record.sampleCount);
    FloorBuffers buffers(record, cornerNormals);
    const qrv::MaterialGroups groups(record.faceMaterialIds, record.materialGroupCount);
    for (std::uint32_t k = 0; k < groups.groupCount(); ++k) {
        handed.add(groups.faces(k));
    }

    if (std::uint64_t{record.vertexCount} + record.indexCount < kPerRegionElements) {
        clock.beginCoarseSpan();
    }
    clock.start();
    {
        clock.freshMemory([&] { buffers.faultIn(); });
        Alembic::AbcGeom::OPolyMesh mesh = createMesh(archive.library(), record.name);
        writeFaceSets(mesh.getSchema(), groups, record.materialNames);
        clock.stop();
        for (std::size_t s = 0; s < poses.size(); ++s) {
            const bool full = !changedOnly || s == 0;
            const qrv::PoseChange change =
                full ? qrv::PoseChange::kPointsAndNormals : qrv::poseChange(poses[s - 1], poses[s]);
            const qrv::MeshSample sample = prepareSample(record, poses[s], change, full,
                                                         cache.header().axisMode, buffers, handed);
            clock.start();
            writeSample(mesh.getSchema(), sample);
            clock.stop();
        }
        clock.start();
    }
    clock.stop();
    clock.endSpan();
}

// Writes the archive of the cache at `cachePath` through `Archive`, timing
// the library's calls only.
template <class Archive>
void writeFloorArchive(const std::string& cachePath, const std::string& outputPath,
                       bool changedOnly, Stopwatch& clock, Handed& handed) {
    std::ifstream file(cachePath, std::ios::binary);
    qrv::CacheReader cache(file);

    clock.start();
    auto archive = std::make_unique<Archive>(outputPath, cache.header().fps);
    clock.stop();
    for (std::uint32_t m = 0; m < cache.header().meshCount; ++m) {
        writeFloorMesh(*archive, cache, changedOnly, clock, handed);
    }
    clock.start();
    archive->close();
    archive.reset();
    clock.stop();
}

}  // namespace
}  // namespace qrv::floor

int main(int argc, char** argv) {
    using namespace qrv::floor;
    const std::string mode = argc == 4 ? argv[1] : "";
    const bool buffered = mode == "--buffered";
    const bool changed = mode == "--changed";
    if (argc != 3 && !buffered && !changed) {
        std::fprintf(stderr,
                     "Usage: qrv_bench_floor [--buffered | --changed] cache.bin output.abc\n");
        return 1;
    }
    try {
        Stopwatch clock(cpuReadNanoseconds());
        Handed handed;
        if (argc == 3) {
            writeFloorArchive<PathArchive>(argv[1], argv[2], false, clock, handed);
        } else {
            writeFloorArchive<BufferedArchive>(argv[2], argv[3], changed, clock, handed);
        }
        std::printf(
            "seconds=%.6f cpu=%.6f fresh=%.6f handed_bytes=%.0f posed_points=%.0f "
            "posed_normals=%.0f spread_normals=%.0f\n",
            clock.seconds(), clock.cpuSeconds(), clock.freshSeconds(), handed.bytes,
            handed.posedPoints, handed.posedNormals, handed.spreadNormals);
    } catch (const std::exception& failure) {
        std::fprintf(stderr, "%s\n", failure.what());
        return 1;
    }
    return 0;
}
