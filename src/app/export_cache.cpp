#include "app/export_cache.h"

#include <sys/stat.h>

#include <cstdint>
#include <fstream>
#include <iostream>
#include <stdexcept>
#include <string>
#include <utility>

#include "archive/material_face_sets.h"
#include "archive/mesh_writer.h"
#include "archive/output_archive.h"
#include "cache/cache_format.h"
#include "geometry/corner_normals.h"
#include "geometry/pose_transform.h"

namespace qrv {

namespace {

// Creating the archive truncates its file, so an output path that reaches the
// cache itself (the same path, another spelling of it, a link) would destroy
// the cache while it is still being read.
void refuseToOverwriteCache(const std::string& cachePath, const std::string& outputPath) {
    struct stat cacheStat {};
    struct stat outputStat {};
    if (::stat(cachePath.c_str(), &cacheStat) == 0 && ::stat(outputPath.c_str(), &outputStat) == 0 &&
        cacheStat.st_dev == outputStat.st_dev && cacheStat.st_ino == outputStat.st_ino) {
        throw std::runtime_error("Output archive would overwrite the animation cache");
    }
}

// One mesh: its record, its object with face sets, and one sample per pose.
// Everything here is released before the next record is read.
void exportMesh(std::istream& cache, const CacheHeader& header, OutputArchive& output) {
    MeshRecord record = readMeshRecord(cache, header);
    Alembic::AbcGeom::OPolyMesh mesh =
        createMeshObject(output.top(), record.name, output.poseSamplingIndex());
    Alembic::AbcGeom::OPolyMeshSchema& schema = mesh.getSchema();
    writeMaterialFaceSets(schema, MaterialGroups(record.faceMaterialIds, record.materialGroupCount),
                          record.materialNames);

    // the corner normals move out of the record: when corners repeat them,
    // only the distinct ones are kept
    CornerNormals cornerNormals(std::move(record.normals), record.faceIndices, record.vertexCount,
                                record.sampleCount);

    // posed buffers live for the mesh and are refilled by every sample
    Array<Imath::V3f> positions(record.vertexCount);
    Array<Imath::V3f> normals(record.indexCount);
    for (std::uint32_t s = 0; s < record.sampleCount; ++s) {
        const PoseMatrix pose = readPoseMatrix(cache);
        posePoints(record.restPositions.data(), positions.size(), pose, header.axisMode,
                   positions.data());
        cornerNormals.pose(pose, header.axisMode, normals.data());
        writeMeshSample(schema, positions, record.faceIndices, record.faceCounts, record.uvs,
                        normals);
        // a full disk or a size limit ends the export here, not after the
        // rest of the cache has been written into the void
        output.throwIfWriteFailed();
    }
}

}  // namespace

std::uint32_t exportMeshes(std::istream& cache, const CacheHeader& header,
                           const std::string& outputPath) {
    OutputArchive output(outputPath, header.fps);
    std::uint32_t completedMeshes = 0;
    for (std::uint32_t mesh = 0; mesh < header.meshCount; ++mesh) {
        exportMesh(cache, header, output);
        ++completedMeshes;
    }
    output.close();
    return completedMeshes;
}

int exportCache(const std::string& cachePath, const std::string& outputPath) {
    std::ifstream cache(cachePath, std::ios::binary);
    if (cache.fail()) {
        throw std::runtime_error("Could not open the temporary geometry cache");
    }
    const CacheHeader header = readCacheHeader(cache);
    refuseToOverwriteCache(cachePath, outputPath);

    const std::uint32_t completedMeshes = exportMeshes(cache, header, outputPath);
    // reported once the archive is complete on disk, so a failure to write
    // its last bytes never follows a completion line
    std::cout << "Alembic Ogawa export completed: " + std::to_string(completedMeshes) +
                     " meshes, " + std::to_string(header.poseCount) + " poses at " +
                     std::to_string(header.fps) + " FPS.\n"
              << std::flush;
    return 0;
}

}  // namespace qrv
