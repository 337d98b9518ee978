// M1 and M2: peak memory against the memory model.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>

#include "modes.h"
#include "runs.h"
#include "scenes.h"
#include "sizing/memory_model.h"

namespace qrv::bench {

using namespace builder;
using launch::Launch;
using launch::RunResult;

namespace {

// The largest mesh's term of the memory model with `posedSets` sets of posed
// buffers (a mesh of several samples, without material groups), in MB.
std::string meshModel(double v, double f, double i, std::uint32_t posedSets) {
    MeshRecordSizes mesh;
    mesh.vertexCount = static_cast<std::uint32_t>(v);
    mesh.faceCount = static_cast<std::uint32_t>(f);
    mesh.indexCount = static_cast<std::uint32_t>(i);
    mesh.sampleCount = 3;
    char megabytes[32];
    std::snprintf(megabytes, sizeof megabytes, "%.1f MB",
                  static_cast<double>(model::meshBytes(mesh, posedSets)) / 1048576);
    return megabytes;
}

}  // namespace

// Peak resident size of the export against the memory model's largest mesh
// (src/sizing/memory_model.h).
void benchMemory(const Options& options) {
    // 2,000,810 points, 1,997,982 quads, 7,991,928 corners
    const std::uint32_t columns = 1413;
    const std::uint32_t rows = 1414;
    const double v = (columns + 1.0) * (rows + 1.0);
    const double f = static_cast<double>(columns) * rows;
    const double i = 4 * f;
    const std::string cachePath = options.dir + "/qrv_bench_memory.bin";
    const std::string archivePath = options.dir + "/qrv_bench_memory.abc";
    writeCache(cachePath, [&] {
        CacheScene scene;
        scene.poseCount = 3;
        scene.meshes = {animatedGrid("big", columns, rows, 3), triangleMesh("small")};
        return scene;
    });
    // with two processors a second sample is posed while one is written
    const RunResult large =
        runTimed({options.exporter, cachePath, archivePath}, options.twoProcessors);
    const RunResult oneCore =
        runTimed({options.exporter, cachePath, archivePath}, options.oneProcessor);
    std::printf(
        "M1  largest mesh %.0f points, %.0f faces, %.0f corners: peak %.1f MB, model %s; one "
        "core: peak %.1f MB, model %s\n",
        v, f, i, static_cast<double>(large.peakKb) / 1024, meshModel(v, f, i, 2).c_str(),
        static_cast<double>(oneCore.peakKb) / 1024, meshModel(v, f, i, 1).c_str());

    // the largest counts the limits allow, and nothing behind them
    CacheScene hostile;
    MeshScene empty;
    empty.name = "x";
    empty.vertexCount = 20000000;
    empty.faceCount = 30000000;
    empty.indexCount = 33333333;
    hostile.meshes = {empty};
    std::string bytes = buildCache(hostile).bytes;
    bytes.resize(100, '\0');
    writeFile(cachePath, bytes);
    Launch refused;
    refused.program = options.exporter;
    refused.args = {cachePath, archivePath};
    refused.err = qrv::launch::Stream::kNull;
    const RunResult run = qrv::launch::run(refused);
    std::printf("M2  100-byte cache declaring the largest counts: peak %.1f MB (exit status %d)\n",
                static_cast<double>(run.peakKb) / 1024, run.exitStatus);
    unlink(cachePath.c_str());
    unlink(archivePath.c_str());
}

}  // namespace qrv::bench
