// The library floor: writes the archive that the export writes for a cache
// and times only the library's work, either through the archive library's
// own path-based Ogawa writer or, with --buffered, through the buffered file
// stream that the export uses. Everything an exporter
// computes (reading the cache, posing, bounds, grouping faces) is prepared
// off the clock; each sample's posed arrays are copied into reused buffers
// right before they are handed over, as an exporter hands over data it has
// just computed, and the copy is not timed either. Prints the timed seconds.
#include <chrono>
#include <cstdio>
#include <algorithm>
#include <exception>
#include <fstream>
#include <string>
#include <vector>

#include <Alembic/AbcGeom/All.h>

#include "archive/detail/archive_file.h"
#include "archive/detail/library_archive.h"
#include "archive/detail/material_face_sets.h"
#include "archive/detail/mesh_sample.h"
#include "cache/cache_format.h"
#include "geometry/pose_transform.h"

namespace {

using Clock = std::chrono::steady_clock;

// Wall time of the timed regions, read from the monotonic clock, which costs
// no system call: a shape of 360,000 samples starts and stops it 720,000
// times, and a processor-time clock read through the kernel each time would
// add more than a second of its own.
class Stopwatch {
public:
    void start() { begin_ = Clock::now(); }
    void stop() { total_ += Clock::now() - begin_; }
    double seconds() const { return std::chrono::duration<double>(total_).count(); }

private:
    Clock::time_point begin_;
    Clock::duration total_{};
};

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
    PathArchive(const std::string& path, std::uint32_t fps) : library_(path, fps) {}
    Alembic::Abc::OObject top() { return library_.top(); }
    std::uint32_t poseSamplingIndex() const { return library_.poseSamplingIndex(); }
    void close() { library_.release(); }

private:
    qrv::LibraryArchive library_;
};

// Writes the archive of the cache at `cachePath` through `Archive`, timing
// the library's calls only.
template <class Archive>
Stopwatch writeFloorArchive(const std::string& cachePath, const std::string& outputPath) {
    std::ifstream cache(cachePath, std::ios::binary);
    const qrv::CacheHeader header = qrv::readCacheHeader(cache);
    Stopwatch clock;

    clock.start();
    auto archive = std::make_unique<Archive>(outputPath, header.fps);
    clock.stop();

    for (std::uint32_t m = 0; m < header.meshCount; ++m) {
        const qrv::MeshRecord record = qrv::readMeshRecord(cache, header);
        std::vector<qrv::PoseMatrix> poses;
        for (std::uint32_t s = 0; s < record.sampleCount; ++s) {
            poses.push_back(qrv::readPoseMatrix(cache));
        }
        qrv::Array<Imath::V3f> posedPositions(record.vertexCount);
        qrv::Array<Imath::V3f> posedNormals(record.indexCount);
        qrv::Array<Imath::V3f> positions(record.vertexCount);
        qrv::Array<Imath::V3f> normals(record.indexCount);
        const qrv::MaterialGroups groups(record.faceMaterialIds, record.materialGroupCount);

        clock.start();
        {
            Alembic::AbcGeom::OPolyMesh mesh =
                qrv::createMeshObject(archive->top(), record.name, archive->poseSamplingIndex());
            qrv::writeMaterialFaceSets(mesh.getSchema(), groups, record.materialNames);
            clock.stop();
            for (const qrv::PoseMatrix& pose : poses) {
                const Imath::Box3d bounds =
                    qrv::posePoints(record.restPositions.data(), positions.size(), pose,
                                    header.axisMode, posedPositions.data());
                qrv::poseNormals(record.normals.data(), normals.size(), pose, header.axisMode,
                                 posedNormals.data());
                std::copy(posedPositions.begin(), posedPositions.end(), positions.begin());
                std::copy(posedNormals.begin(), posedNormals.end(), normals.begin());
                clock.start();
                qrv::writeMeshSample(mesh.getSchema(), positions, record.faceIndices,
                                     record.faceCounts, record.uvs, normals, bounds);
                clock.stop();
            }
            clock.start();
        }
        clock.stop();
    }

    clock.start();
    archive->close();
    archive.reset();
    clock.stop();
    return clock;
}

}  // namespace

int main(int argc, char** argv) {
    const bool buffered = argc == 4 && std::string(argv[1]) == "--buffered";
    if (argc != 3 && !buffered) {
        std::fprintf(stderr, "Usage: qrv_bench_floor [--buffered] cache.bin output.abc\n");
        return 1;
    }
    try {
        const Stopwatch clock =
            buffered ? writeFloorArchive<BufferedArchive>(argv[2], argv[3])
                     : writeFloorArchive<PathArchive>(argv[1], argv[2]);
        std::printf("%.6f\n", clock.seconds());
    } catch (const std::exception& failure) {
        std::fprintf(stderr, "%s\n", failure.what());
        return 1;
    }
    return 0;
}
