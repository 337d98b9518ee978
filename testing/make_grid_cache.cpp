// Writes a larger animation cache than the sample scene: MESHES grids of
// COLUMNS x ROWS quads, each turning over SAMPLES poses, in axis mode 1. Large
// enough (from 128 x 128 quads) for the export's second posing thread.
#include <cstdint>
#include <exception>
#include <iostream>
#include <stdexcept>
#include <string>
#include <utility>

#include "cache_builder.h"

int main(int argc, char** argv) {
    if (argc != 6) {
        std::cerr << "Usage: qrv_make_grid_cache cache.bin MESHES COLUMNS ROWS SAMPLES\n";
        return 1;
    }
    try {
        const auto count = [](const char* text) {
            const unsigned long value = std::stoul(text);
            if (value < 1 || value > 4096) {
                throw std::runtime_error(std::string("count out of range 1-4096: ") + text);
            }
            return static_cast<std::uint32_t>(value);
        };
        const std::uint32_t meshes = count(argv[2]);
        const std::uint32_t samples = count(argv[5]);
        qrv::builder::CacheScene scene;
        scene.poseCount = samples;
        scene.axisMode = 1;
        for (std::uint32_t m = 0; m < meshes; ++m) {
            qrv::builder::MeshScene grid =
                qrv::builder::gridMesh("grid_" + std::to_string(m), count(argv[3]), count(argv[4]));
            grid.poses = qrv::builder::turningPoses(samples, m);
            scene.meshes.push_back(std::move(grid));
        }
        qrv::builder::writeFile(argv[1], qrv::builder::buildCache(scene).bytes);
    } catch (const std::exception& failure) {
        std::cerr << failure.what() << '\n';
        return 1;
    }
    return 0;
}
