// The benchmark's shapes: its names for the scenes of the testing library
// (testing/scenes.h), with the sizes it measures.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "scenes.h"

namespace qrv::bench {

struct Shape {
    std::string name;
    std::string description;
    std::function<builder::CacheScene()> scene;
    std::uint64_t meshSamples = 0;
};

// `meshes` waved grids of `columns` x `rows` quads with `samples` poses each
// (builder::wavedGridScene).
Shape shape(const std::string& name, const std::string& description, std::uint32_t columns,
            std::uint32_t rows, std::uint32_t samples, std::uint32_t meshes,
            builder::PoseMaker poses = builder::turningPoses);

// The shapes measured by default, or the tiny ones of --quick.
std::vector<Shape> shapes(bool quick);

// The farm mode's shapes: S3 with a fifteenth of its samples, so that an
// archive for every processor of a 15-processor node fits in 2 GB of tmpfs
// (S3's own take 1.9 GB each), and S6; or tiny ones with --quick.
std::vector<Shape> farmShapes(bool quick);

}  // namespace qrv::bench
