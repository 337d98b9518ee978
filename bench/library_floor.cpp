// The library floors: programs that write the archive the export writes for a
// cache and time only the archive library's work. Everything an exporter
// computes (reading the cache, posing, bounds, grouping faces) is prepared
// off the clock; each sample's posed arrays are copied into reused buffers
// right before they are handed over, as an exporter hands over data it has
// just computed, and the copy is not timed either.
//
//   qrv_bench_floor cache output        the path floor: full samples through
//                                       the library's own path-based writer
//   qrv_bench_floor --buffered ...      the buffered floor: full samples
//                                       through the export's buffered file
//                                       stream
//   qrv_bench_floor --changed ...       the changed-only floor: the same
//                                       stream, and after a mesh's first
//                                       sample only what changed (see
//                                       the program's poseChange)
//
// The two full-sample floors are the yardstick for an exporter that hands
// over every array of every sample; the changed-only floor is the least the
// library can be given for the same archive. Prints the timed wall seconds
// and the processor seconds (user and system) of the timed work.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <exception>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <Alembic/AbcCoreOgawa/All.h>
#include <Alembic/AbcGeom/All.h>

#include "app/posing_policy.h"
#include "archive/detail/archive_file.h"
#include "archive/detail/library_archive.h"
#include "archive/detail/material_face_sets.h"
#include "archive/detail/mesh_sample.h"
#include "cache/cache_reader.h"
#include "geometry/pose_transform.h"

namespace {

using Clock = std::chrono::steady_clock;

std::int64_t cpuNanoseconds() {
    timespec now{};
    ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return std::int64_t{now.tv_sec} * 1000000000 + now.tv_nsec;
}

// What one processor-time read costs, counted by the same clock: the least
// of a few batches of back-to-back reads, so that a batch the machine
// interrupted does not set it.
std::int64_t cpuReadNanoseconds() {
    constexpr int kReads = 1000;
    std::int64_t least = INT64_MAX;
    for (int batch = 0; batch < 5; ++batch) {
        const std::int64_t begin = cpuNanoseconds();
        for (int r = 0; r < kReads; ++r) {
            cpuNanoseconds();
        }
        least = std::min(least, (cpuNanoseconds() - begin) / (kReads + 1));
    }
    return least;
}

// Times the regions between start() and stop(): wall time from the
// monotonic clock, read as before, and processor time of the whole process.
//
// The monotonic clock costs no system call; the processor-time clock is a
// system call (about 1.5 microseconds on the benchmark machine), and read at
// every start and stop it would inflate what it measures: a shape of 360,000
// samples has 720,000 of them, more than a second, and the system calls slow
// the library's own code after them too (S3's buffered floor took 2.3-2.8 s
// of wall time without them and 2.9-3.1 s with them, on one processor). So
// it is read at every start and stop only inside spans of large regions (a
// mesh whose samples are large), where each region is long against a read;
// there the reads lie outside the wall-clock reads, so the wall figure does
// not count them, and the part of a read that falls inside the region (about
// one read per region: the end of the read at start, the beginning of the
// read at stop) is subtracted, as measured once by cpuReadNanoseconds. A span
// of small regions (a mesh of small samples) reads it once at each end only,
// and subtracts the wall time of the untimed gaps between its regions, which
// is pure computation (posing, copying): there it counts as processor time
// unless the process was preempted during a gap, and the gaps of small
// samples are short, so such a span may come out a little low, never high.
class Stopwatch {
public:
    explicit Stopwatch(std::int64_t readNanoseconds) : readNanoseconds_(readNanoseconds) {}

    void start() {
        if (!coarse_) {
            cpuBegin_ = cpuNanoseconds();
        }
        begin_ = Clock::now();
        if (coarse_ && inGap_) {
            gaps_ += begin_ - end_;
        }
    }
    void stop() {
        end_ = Clock::now();
        total_ += end_ - begin_;
        if (!coarse_) {
            cpuTotal_ += cpuNanoseconds() - cpuBegin_ - readNanoseconds_;
        }
        inGap_ = true;
    }

    // The regions until endSpan() are all small: see above.
    void beginCoarseSpan() {
        coarse_ = true;
        inGap_ = false;
        gaps_ = Clock::duration{};
        cpuBegin_ = cpuNanoseconds();
    }
    void endSpan() {
        if (coarse_) {
            cpuTotal_ += cpuNanoseconds() - cpuBegin_ - readNanoseconds_ -
                         std::chrono::duration_cast<std::chrono::nanoseconds>(gaps_).count();
        }
        coarse_ = false;
    }

    double seconds() const { return std::chrono::duration<double>(total_).count(); }
    double cpuSeconds() const {
        return static_cast<double>(std::max<std::int64_t>(cpuTotal_, 0)) / 1e9;
    }

private:
    std::int64_t readNanoseconds_;
    Clock::time_point begin_;
    Clock::time_point end_;
    Clock::duration total_{};
    bool coarse_ = false;
    bool inGap_ = false;
    Clock::duration gaps_{};
    std::int64_t cpuBegin_ = 0;
    std::int64_t cpuTotal_ = 0;
};

// Meshes as large as those whose samples the export hands to its second
// processor write samples long enough (tens of microseconds) to read the
// processor-time clock around each one.
constexpr std::uint64_t kPerRegionElements = qrv::kSecondProcessorMinimumItems;

// The export's own buffered file under the library's archive, as
// OutputArchive has them.
class BufferedArchive {
public:
    BufferedArchive(const std::string& path, std::uint32_t fps)
        : file_(path), library_(file_.stream(), fps) {}
    Alembic::Abc::OObject top() { return library_.top(); }
    std::uint32_t poseSamplingIndex() const { return library_.poseSamplingIndex(); }
    void close() {
        library_.release();
        file_.close();
    }

private:
    qrv::ArchiveFile file_;
    qrv::LibraryArchive library_;
};

// The archive library's own file writer, given a path.
class PathArchive {
public:
    PathArchive(const std::string& path, std::uint32_t fps)
        : library_(Alembic::Abc::OArchive(Alembic::AbcCoreOgawa::WriteArchive(), path), fps) {}
    Alembic::Abc::OObject top() { return library_.top(); }
    std::uint32_t poseSamplingIndex() const { return library_.poseSamplingIndex(); }
    void close() { library_.release(); }

private:
    qrv::LibraryArchive library_;
};

// A mesh's posed arrays and the copies handed over, made off the clock.
struct FloorBuffers {
    explicit FloorBuffers(const qrv::MeshRecord& record)
        : posedPositions(record.vertexCount),
          posedNormals(record.indexCount),
          positions(record.vertexCount),
          normals(record.indexCount) {}

    qrv::Array<Imath::V3f> posedPositions;
    qrv::Array<Imath::V3f> posedNormals;
    qrv::Array<Imath::V3f> positions;
    qrv::Array<Imath::V3f> normals;
};

// Poses a sample as far as `change` says and copies it into the buffers
// handed over, in the full floors' order (the points, the normals, then the
// copies); returns the sample as the library gets it, an empty view leaving
// its array out, and with the topology and UVs where `full`.
qrv::MeshSample prepareSample(const qrv::MeshRecord& record, const qrv::PoseMatrix& pose,
                              qrv::PoseChange change, bool full, std::uint32_t axisMode,
                              FloorBuffers& buffers) {
    using qrv::PoseChange;
    const bool points = change != PoseChange::kNone;
    const bool normals = change == PoseChange::kPointsAndNormals;
    qrv::MeshSample sample;
    if (points) {
        sample.bounds = qrv::posePoints(record.restPositions.data(), record.vertexCount, pose,
                                        axisMode, buffers.posedPositions.data());
    }
    if (normals) {
        qrv::poseNormals(record.normals.data(), record.indexCount, pose, axisMode,
                         buffers.posedNormals.data());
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
        sample.faceIndices = record.faceIndices;
        sample.faceCounts = record.faceCounts;
        sample.uvs = record.uvs;
    }
    return sample;
}

// Writes the next mesh of `cache` into `archive`, timing the library's calls
// only. With `changedOnly` its first sample carries every array and each later
// sample only what the program's poseChange says changed.
template <class Archive>
void writeFloorMesh(Archive& archive, qrv::CacheReader& cache, bool changedOnly, Stopwatch& clock) {
    const qrv::MeshRecord record = cache.readMeshRecord();
    std::vector<qrv::PoseMatrix> poses;
    for (std::uint32_t s = 0; s < record.sampleCount; ++s) {
        poses.push_back(cache.readPoseMatrix());
    }
    FloorBuffers buffers(record);
    const qrv::MaterialGroups groups(record.faceMaterialIds, record.materialGroupCount);

    if (std::uint64_t{record.vertexCount} + record.indexCount < kPerRegionElements) {
        clock.beginCoarseSpan();
    }
    clock.start();
    {
        Alembic::AbcGeom::OPolyMesh mesh =
            qrv::createMeshObject(archive.top(), record.name, archive.poseSamplingIndex());
        qrv::writeMaterialFaceSets(mesh.getSchema(), groups, record.materialNames);
        clock.stop();
        for (std::size_t s = 0; s < poses.size(); ++s) {
            const bool full = !changedOnly || s == 0;
            const qrv::PoseChange change =
                full ? qrv::PoseChange::kPointsAndNormals : qrv::poseChange(poses[s - 1], poses[s]);
            const qrv::MeshSample sample =
                prepareSample(record, poses[s], change, full, cache.header().axisMode, buffers);
            clock.start();
            qrv::writeMeshSample(mesh.getSchema(), sample.positions, sample.faceIndices,
                                 sample.faceCounts, sample.uvs, sample.normals, sample.bounds);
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
Stopwatch writeFloorArchive(const std::string& cachePath, const std::string& outputPath,
                            bool changedOnly, std::int64_t cpuReadNanoseconds) {
    std::ifstream file(cachePath, std::ios::binary);
    qrv::CacheReader cache(file);
    Stopwatch clock(cpuReadNanoseconds);

    clock.start();
    auto archive = std::make_unique<Archive>(outputPath, cache.header().fps);
    clock.stop();
    for (std::uint32_t m = 0; m < cache.header().meshCount; ++m) {
        writeFloorMesh(*archive, cache, changedOnly, clock);
    }
    clock.start();
    archive->close();
    archive.reset();
    clock.stop();
    return clock;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string mode = argc == 4 ? argv[1] : "";
    const bool buffered = mode == "--buffered";
    const bool changed = mode == "--changed";
    if (argc != 3 && !buffered && !changed) {
        std::fprintf(stderr,
                     "Usage: qrv_bench_floor [--buffered | --changed] cache.bin output.abc\n");
        return 1;
    }
    try {
        const std::int64_t readNanoseconds = cpuReadNanoseconds();
        const Stopwatch clock =
            argc == 3
                ? writeFloorArchive<PathArchive>(argv[1], argv[2], false, readNanoseconds)
                : writeFloorArchive<BufferedArchive>(argv[2], argv[3], changed, readNanoseconds);
        std::printf("%.6f %.6f\n", clock.seconds(), clock.cpuSeconds());
    } catch (const std::exception& failure) {
        std::fprintf(stderr, "%s\n", failure.what());
        return 1;
    }
    return 0;
}
