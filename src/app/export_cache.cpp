#include "app/export_cache.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <fstream>
#include <iostream>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>

#include "app/sample_worker.h"
#include "archive/material_face_sets.h"
#include "archive/mesh_writer.h"
#include "archive/output_archive.h"
#include "cache/cache_format.h"
#include "geometry/corner_normals.h"
#include "geometry/pose_transform.h"
#include "memory/memory_reserve.h"

namespace qrv {

namespace {

// Whether the output path names the file `other` describes: the same path,
// another spelling of it, a link, /dev/stdout.
bool outputIs(const std::string& outputPath, const struct stat& other) {
    struct stat output {};
    return ::stat(outputPath.c_str(), &output) == 0 && output.st_dev == other.st_dev &&
           output.st_ino == other.st_ino;
}

// Creating the archive truncates its file, so an output path that reaches the
// cache itself would destroy the cache while it is still being read.
void refuseToOverwriteCache(const std::string& cachePath, const std::string& outputPath) {
    struct stat cache {};
    if (::stat(cachePath.c_str(), &cache) == 0 && outputIs(outputPath, cache)) {
        throw std::runtime_error("Output archive would overwrite the animation cache");
    }
}

// The completion line would land in the archive, at offset 0, over its
// header, when standard output is the output file itself.
void refuseToOverwriteStandardOutput(const std::string& outputPath) {
    struct stat out {};
    if (::fstat(STDOUT_FILENO, &out) == 0 && S_ISREG(out.st_mode) && outputIs(outputPath, out)) {
        throw std::runtime_error("Standard output would overwrite the output archive");
    }
}

// The size of the file at `path`, or 0 when it is no regular file (a pipe, a
// device), whose size says nothing about what will be read.
std::uint64_t regularFileBytes(const std::string& path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode)) {
        return static_cast<std::uint64_t>(info.st_size);
    }
    return 0;
}

// One sample's posed arrays. They grow to the largest mesh and are reused
// from sample to sample and mesh to mesh.
struct PosedSample {
    Array<Imath::V3f> positions;
    Array<Imath::V3f> normals;
    Imath::Box3d bounds;

    void reserve(std::size_t vertexCount, std::size_t cornerCount) {
        growTo(positions, vertexCount);
        growTo(normals, cornerCount);
    }

    static void growTo(Array<Imath::V3f>& items, std::size_t count) {
        if (items.size() < count) {
            // the old items are of no use: drop them before allocating anew
            items = Array<Imath::V3f>();
            items.resize(count);
        }
    }
};

// Below this many points and corners a sample poses in a few microseconds,
// less than handing it to the other thread costs.
constexpr std::uint64_t kOverlapMinimumItems = 16384;

class ExportPass {
public:
    ExportPass(std::istream& cache, const CacheHeader& header, OutputArchive& output,
               SampleOverlap overlap, ProgressLine* progress)
        : cache_(cache), header_(header), output_(output), overlap_(overlap), progress_(progress) {}

    // One mesh: its record, its object with face sets, and one sample per
    // pose. Everything but the posed buffers is released before the next
    // record is read.
    //
    // Memory that runs out ends the export at the next check point, which
    // gives up the rest of the reserve for closing the archive. A check point
    // follows every step that allocates much or creates library objects
    // (whose release allocates in turn): the previous mesh, the record, the
    // object with its face sets and the posed buffers, and each sample.
    void exportMesh() {
        throwIfMemoryRanOut();
        MeshRecord record = readMeshRecord(cache_, header_);
        throwIfMemoryRanOut();
        bytesRead_ += recordBytes(record);
        SampleWorker* worker = overlapWorker(record);
        const std::size_t slots = worker != nullptr ? 2 : 1;
        for (std::size_t slot = 0; slot < slots; ++slot) {
            posed_[slot].reserve(record.vertexCount, record.indexCount);
        }
        throwIfMemoryRanOut();

        std::optional<CornerNormals> cornerNormals;
        const auto poseNext = [&](PosedSample& posed) {
            const PoseMatrix pose = readPoseMatrix(cache_);
            posed.bounds = posePoints(record.restPositions.data(), record.vertexCount, pose,
                                      header_.axisMode, posed.positions.data());
            cornerNormals->pose(pose, header_.axisMode, posed.normals.data());
        };
        // the corner normals move out of the record: when corners repeat
        // them, only the distinct ones are kept; then the first sample
        const auto prepare = [&] {
            cornerNormals.emplace(std::move(record.normals), record.faceIndices,
                                  record.vertexCount, record.sampleCount);
            poseNext(posed_[0]);
        };
        // With the worker, the first sample is prepared while the object and
        // its face sets are written: they touch no field that it uses. Its
        // failure is thrown after theirs, as in file order.
        PendingJob preparing =
            worker != nullptr ? PendingJob(worker->post(prepare)) : PendingJob();
        Alembic::AbcGeom::OPolyMesh mesh =
            createMeshObject(output_.top(), record.name, output_.poseSamplingIndex());
        Alembic::AbcGeom::OPolyMeshSchema& schema = mesh.getSchema();
        writeMaterialFaceSets(schema,
                              MaterialGroups(record.faceMaterialIds, record.materialGroupCount),
                              record.materialNames);
        throwIfMemoryRanOut();
        if (worker != nullptr) {
            preparing.finish();
        } else {
            prepare();
        }

        const auto write = [&](const PosedSample& posed) {
            writeMeshSample(schema, ArrayView<Imath::V3f>(posed.positions.data(), record.vertexCount),
                            record.faceIndices, record.faceCounts, record.uvs,
                            ArrayView<Imath::V3f>(posed.normals.data(), record.indexCount),
                            posed.bounds);
            // a full disk or a size limit ends the export here, not after
            // the rest of the cache has been written into the void
            output_.throwIfWriteFailed();
        };
        // Sample s + 1 is read and posed only after sample s was written,
        // or, with the worker, while it is written; its failure is thrown
        // only after sample s was written and found written, so the first
        // fault in file order ends the pass, and nothing of a failing sample
        // reaches the archive.
        for (std::uint32_t s = 0; s < record.sampleCount; ++s) {
            const bool last = s + 1 == record.sampleCount;
            PosedSample& current = posed_[s % slots];
            PosedSample& next = posed_[(s + 1) % slots];
            PendingJob pending = worker != nullptr && !last
                                     ? PendingJob(worker->post([&] { poseNext(next); }))
                                     : PendingJob();
            write(current);
            bytesRead_ += kPoseBytes;
            if (progress_ != nullptr) {
                progress_->sampleWritten(meshIndex_, s + 1, record.sampleCount, bytesRead_);
            }
            throwIfMemoryRanOut();
            if (worker != nullptr && !last) {
                pending.finish();
            } else if (!last) {
                poseNext(next);
            }
        }
        ++meshIndex_;
    }

private:
    // The worker for a mesh worth overlapping, started with the first one;
    // null when the mesh is posed between its writes.
    SampleWorker* overlapWorker(const MeshRecord& record) {
        if (overlap_ == SampleOverlap::kNever || record.sampleCount < 2) {
            return nullptr;
        }
        if (overlap_ == SampleOverlap::kAuto &&
            (std::uint64_t{record.vertexCount} + record.indexCount < kOverlapMinimumItems ||
             !mayUseSeveralProcessors())) {
            return nullptr;
        }
        if (!worker_) {
            // the thread's first allocation gets room of its own
            runWithRoomFromReserve([this] { worker_ = std::make_unique<SampleWorker>(); });
        }
        return worker_->running() ? worker_.get() : nullptr;
    }

    std::istream& cache_;
    const CacheHeader& header_;
    OutputArchive& output_;
    SampleOverlap overlap_;
    ProgressLine* progress_;
    std::uint32_t meshIndex_ = 0;
    std::uint64_t bytesRead_ = kHeaderBytes;
    PosedSample posed_[2];
    std::unique_ptr<SampleWorker> worker_;
};

}  // namespace

std::uint32_t exportMeshes(std::istream& cache, const CacheHeader& header,
                           const std::string& outputPath, SampleOverlap overlap,
                           ProgressLine* progress) {
    // the archive is created, and closed, only with the reserve in place:
    // closing it may need the reserve's room
    throwIfMemoryRanOut();
    OutputArchive output(outputPath, header.fps);
    std::uint32_t completedMeshes = 0;
    {
        ExportPass pass(cache, header, output, overlap, progress);
        for (std::uint32_t mesh = 0; mesh < header.meshCount; ++mesh) {
            pass.exportMesh();
            ++completedMeshes;
        }
    }
    throwIfMemoryRanOut();
    output.close();
    return completedMeshes;
}

int exportCache(const std::string& cachePath, const std::string& outputPath,
                SampleOverlap overlap) {
    std::ifstream cache(cachePath, std::ios::binary);
    if (cache.fail()) {
        throw std::runtime_error("Could not open the temporary geometry cache");
    }
    const CacheHeader header = readCacheHeader(cache);
    refuseToOverwriteCache(cachePath, outputPath);
    refuseToOverwriteStandardOutput(outputPath);

    ProgressLine progress(header.meshCount, regularFileBytes(cachePath));
    const std::uint32_t completedMeshes =
        exportMeshes(cache, header, outputPath, overlap, &progress);
    progress.erase();
    // reported once the archive is complete on disk, so a failure to write
    // its last bytes never follows a completion line
    std::cout << "Alembic Ogawa export completed: " + std::to_string(completedMeshes) +
                     " meshes, " + std::to_string(header.poseCount) + " poses at " +
                     std::to_string(header.fps) + " FPS.\n"
              << std::flush;
    return 0;
}

}  // namespace qrv
