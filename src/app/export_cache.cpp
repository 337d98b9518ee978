#include "app/export_cache.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <fstream>
#include <iostream>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>

#include "app/mesh_poser.h"
#include "app/progress_line.h"
#include "archive/output_archive.h"
#include "cache/cache_reader.h"
#include "file_descriptor/same_file.h"
#include "messages/messages.h"

namespace qrv {

namespace {

// Creating the archive truncates its file, so an output path that reaches the
// cache itself would destroy the cache while it is still being read.
void refuseToOverwriteCache(const std::string& cachePath, const std::string& outputPath) {
    struct stat cache {};
    if (::stat(cachePath.c_str(), &cache) == 0 && namesFile(outputPath, cache)) {
        throw std::runtime_error(message::kOutputIsCache);
    }
}

// A line written to a standard stream that is the output file itself would
// land in the archive, over its header (`> out.abc`: the completion line at
// offset 0) or over whatever a failure leaves (`2> out.abc`: the failure
// line). The refusal comes before the archive is created, so the file holds
// nothing of the program's but, for standard error, that one line.
void refuseStreamThatIsOutput(int stream, const std::string& outputPath, const char* refusal) {
    struct stat file {};
    if (::fstat(stream, &file) == 0 && S_ISREG(file.st_mode) && namesFile(outputPath, file)) {
        throw std::runtime_error(refusal);
    }
}

// The pass after the header: the archive, and the meshes written into it one
// at a time.
class ExportPass {
public:
    ExportPass(CacheReader& cache, const std::string& outputPath, ProgressLine& progress,
               PosingPolicy& policy)
        : cache_(cache),
          progress_(progress),
          output_(outputPath, cache.header().fps),
          posing_(std::in_place, cache.header().axisMode, policy) {}

    // One mesh: its record, its object with face sets, and one sample per
    // pose. Everything but the posed buffers is released before the next
    // record is read. (Memory that runs out ends the export at the next
    // check point, which the stages hold: memory/reserve.h.)
    void exportMesh() {
        MeshRecord record = cache_.readMeshRecord();
        progress_.meshRead(std::uint64_t{record.vertexCount} + record.indexCount,
                           record.sampleCount);
        // the geometry moves on into the samples; the name and the material
        // groups stay in the record, for the mesh's object
        MeshPoser samples(*posing_, cache_, std::move(record.geometry()));
        MeshWriter mesh = output_.addMesh(record.object());
        samples.writeEach([&](const MeshSample& sample, std::uint32_t s) {
            mesh.writeSample(sample);
            // a full disk or a size limit ends the export here, not after
            // the rest of the cache has been written into the void
            output_.throwIfWriteFailed();
            progress_.sampleWritten(s + 1);
        });
    }

    // On the way out of a failure, as in finish(): the second thread and the
    // posed buffers go before the archive is closed.
    ~ExportPass() { posing_.reset(); }
    ExportPass(const ExportPass&) = delete;
    ExportPass& operator=(const ExportPass&) = delete;

    // Ends the second thread and drops the posed buffers, then completes and
    // closes the archive: closing writes the archive's index and allocates as
    // it does, so it gets the buffers' room.
    void finish() {
        posing_.reset();
        output_.close();
    }

private:
    CacheReader& cache_;
    ProgressLine& progress_;
    OutputArchive output_;
    std::optional<PosingWorkspace> posing_;
};

}  // namespace

int exportCache(const std::string& cachePath, const std::string& outputPath) {
    MeasuredPosing policy;
    return exportCache(cachePath, outputPath, policy);
}

int exportCache(const std::string& cachePath, const std::string& outputPath, PosingPolicy& policy) {
    std::ifstream file(cachePath, std::ios::binary);
    if (file.fail()) {
        throw std::runtime_error(message::kCouldNotOpenCache);
    }
    CacheReader cache(file);
    refuseToOverwriteCache(cachePath, outputPath);
    refuseStreamThatIsOutput(STDOUT_FILENO, outputPath, message::kStandardOutputIsOutput);
    refuseStreamThatIsOutput(STDERR_FILENO, outputPath, message::kStandardErrorIsOutput);

    const CacheHeader& header = cache.header();
    ProgressLine progress(header.meshCount);
    {
        ExportPass pass(cache, outputPath, progress, policy);
        for (std::uint32_t mesh = 0; mesh < header.meshCount; ++mesh) {
            pass.exportMesh();
        }
        pass.finish();
    }
    progress.erase();
    // reported once the archive is complete on disk, so a failure to write
    // its last bytes never follows a completion line
    std::cout << "Alembic Ogawa export completed: " + std::to_string(header.meshCount) +
                     " meshes, " + std::to_string(header.poseCount) + " poses at " +
                     std::to_string(header.fps) + " FPS.\n"
              << std::flush;
    return 0;
}

}  // namespace qrv
