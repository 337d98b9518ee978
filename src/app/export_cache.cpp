#include "app/export_cache.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <iostream>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>

#include "app/progress_line.h"
#include "app/sample_poser.h"
#include "archive/output_archive.h"
#include "cache/cache_format.h"
#include "memory/memory.h"
#include "messages/messages.h"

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
        throw std::runtime_error(message::kOutputIsCache);
    }
}

// The completion line would land in the archive, at offset 0, over its
// header, when standard output is the output file itself.
void refuseToOverwriteStandardOutput(const std::string& outputPath) {
    struct stat out {};
    if (::fstat(STDOUT_FILENO, &out) == 0 && S_ISREG(out.st_mode) && outputIs(outputPath, out)) {
        throw std::runtime_error(message::kStandardOutputIsOutput);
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

// The pass after the header: the archive, and the meshes written into it one
// at a time.
class ExportPass {
public:
    ExportPass(std::istream& cache, const CacheHeader& header, const std::string& outputPath,
               SampleOverlap overlap, ProgressLine* progress)
        : cache_(cache),
          bytesAfterHeader_(bytesToEnd(cache)),
          header_(header),
          progress_(progress),
          output_(outputPath, header.fps),
          poser_(std::in_place, cache, header.axisMode, overlap) {}

    // One mesh: its record, its object with face sets, and one sample per
    // pose, each written while the next one is prepared. Everything but the
    // posed buffers is released before the next record is read.
    //
    // Memory that runs out ends the export at the next check point, which
    // gives up the rest of the reserve for closing the archive. A check point
    // follows every step that allocates much or creates archive objects
    // (whose release allocates in turn): the previous mesh, the record and
    // the posed buffers (in MeshSamples), the object with its face sets, and
    // each sample.
    void exportMesh() {
        throwIfMemoryRanOut();
        // where the cache's end is known, nothing is sized from a count that
        // the bytes left cannot hold
        MeshSamples samples(*poser_, readMeshRecord(cache_, header_, bytesLeft()));
        const MeshRecord& record = samples.record();
        bytesRead_ += recordBytes(record);
        MeshWriter mesh = output_.addMesh(record);
        throwIfMemoryRanOut();
        for (std::uint32_t s = 0; s < record.sampleCount; ++s) {
            mesh.writeSample(samples.next());
            // a full disk or a size limit ends the export here, not after
            // the rest of the cache has been written into the void
            output_.throwIfWriteFailed();
            bytesRead_ += kPoseBytes;
            if (progress_ != nullptr) {
                progress_->sampleWritten(meshIndex_, s + 1, record.sampleCount, bytesRead_);
            }
            throwIfMemoryRanOut();
        }
        ++meshIndex_;
    }

    // On the way out of a failure, as in finish(): the worker and the posed
    // buffers go before the archive is closed.
    ~ExportPass() { poser_.reset(); }
    ExportPass(const ExportPass&) = delete;
    ExportPass& operator=(const ExportPass&) = delete;

    // Ends the worker and drops the posed buffers, then completes and closes
    // the archive: closing writes the archive's index and allocates as it
    // does, so it gets the buffers' room and a check point of its own.
    void finish() {
        poser_.reset();
        throwIfMemoryRanOut();
        output_.close();
    }

private:
    // What the cache holds after the next record's start, where its end is
    // known: everything before it has been read, and counted in bytesRead_.
    std::optional<std::uint64_t> bytesLeft() const {
        if (!bytesAfterHeader_) {
            return std::nullopt;
        }
        const std::uint64_t read = bytesRead_ - kHeaderBytes;
        return *bytesAfterHeader_ - std::min(*bytesAfterHeader_, read);
    }

    std::istream& cache_;
    std::optional<std::uint64_t> bytesAfterHeader_;
    const CacheHeader& header_;
    ProgressLine* progress_;
    std::uint32_t meshIndex_ = 0;
    std::uint64_t bytesRead_ = kHeaderBytes;
    OutputArchive output_;
    std::optional<SamplePoser> poser_;
};

}  // namespace

std::uint32_t exportMeshes(std::istream& cache, const CacheHeader& header,
                           const std::string& outputPath, SampleOverlap overlap,
                           ProgressLine* progress) {
    // the archive is created, and closed, only with the reserve in place:
    // closing it may need the reserve's room
    throwIfMemoryRanOut();
    ExportPass pass(cache, header, outputPath, overlap, progress);
    for (std::uint32_t mesh = 0; mesh < header.meshCount; ++mesh) {
        pass.exportMesh();
    }
    pass.finish();
    return header.meshCount;
}

int exportCache(const std::string& cachePath, const std::string& outputPath,
                SampleOverlap overlap) {
    std::ifstream cache(cachePath, std::ios::binary);
    if (cache.fail()) {
        throw std::runtime_error(message::kCouldNotOpenCache);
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
