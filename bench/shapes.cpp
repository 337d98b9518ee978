/*
 * Builds the lists of scenes to measure, pairing a label and a text with a function that makes the
 * scene. Listing a shape thus builds no geometry, which matters at a million points: that work
 * waits until the function is called. A single flag picks tiny or full sizes, and both full lists
 * share one torus.
 */
#include "shapes.h"

namespace qrv::bench {

using builder::settlingPoses;
using builder::slidingPoses;

namespace {

Shape torusShape() {
    // The final 24 is 1 mesh x 24 samples and must change together with the sample count given to
    // torusScene.
    return Shape{"S6", "250,000 points (quad torus), 24 samples, 1 mesh",
                 [] { return builder::torusScene(500, 500, 24); }, 24};
}

}  // namespace

Shape shape(const std::string& name, const std::string& description, std::uint32_t columns,
            std::uint32_t rows, std::uint32_t samples, std::uint32_t meshes,
            builder::PoseMaker poses) {
    // Captured by value, because the scene is made after these arguments are gone. Widening
    // samples first keeps the product in 64 bits: 3,601 x 100 = 360,100 for the full S3.
    return Shape{name, description,
                 [=] { return builder::wavedGridScene(columns, rows, samples, meshes, poses); },
                 std::uint64_t{samples} * meshes};
}

std::vector<Shape> shapes(bool quick) {
    if (quick) {
        // S2, S3 and S6 have no tiny form here.
        return {shape("S1", "tiny: 100 points, 24 samples, 3 meshes", 9, 9, 24, 3),
                shape("S4", "tiny: 20 points, 1 sample, 50 meshes", 4, 3, 1, 50),
                shape("S7", "tiny settling: 100 points, 40 samples (4 moving), 4 pieces", 9, 9, 40,
                      4, settlingPoses),
                shape("S8", "tiny sliding: 100 points, 12 samples, translation only, 1 mesh", 9, 9,
                      12, 1, slidingPoses)};
    }
    // points per mesh: (columns + 1) * (rows + 1)
    return {shape("S1", "10,000 points (quads), 240 samples, 10 meshes", 99, 99, 240, 10),
            shape("S2", "1,000,000 points (quads), 48 samples, 1 mesh", 999, 999, 48, 1),
            shape("S3", "100 points, 3,601 samples, 100 meshes", 9, 9, 3601, 100),
            shape("S4", "20 points, 1 sample, 10,000 meshes", 4, 3, 1, 10000),
            shape("S7", "settling: 1,024 points, 600 samples (60 moving, then at rest), 250 pieces",
                  31, 31, 600, 250, settlingPoses),
            shape("S8", "1,000,000 points (quads), 48 samples, translation only, 1 mesh", 999, 999,
                  48, 1, slidingPoses),
            torusShape()};
}

std::vector<Shape> farmShapes(bool quick) {
    if (quick) {
        return {shape("S3", "tiny: 100 points, 60 samples, 10 meshes", 9, 9, 60, 10),
                Shape{"S6", "tiny: 2,500 points (quad torus), 4 samples, 1 mesh",
                      [] { return builder::torusScene(50, 50, 4); }, 4}};
    }
    // 241 samples span 240 steps, a fifteenth of the 3,600 in the S3 of shapes().
    return {shape("S3", "100 points, 241 samples, 100 meshes", 9, 9, 241, 100), torusShape()};
}

}  // namespace qrv::bench
