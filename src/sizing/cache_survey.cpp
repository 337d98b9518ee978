#include "sizing/cache_survey.h"

#include <algorithm>
#include <istream>

#include "geometry/pose_transform.h"
#include "sizing/memory_model.h"

namespace qrv {

CacheSurvey surveyCache(std::istream& cache) {
    CacheReader reader(cache);
    CacheSurvey survey;
    survey.header = reader.header();
    std::uint64_t largestBytes = 0;
    for (std::uint32_t mesh = 0; mesh < survey.header.meshCount; ++mesh) {
        const MeshRecordSizes sizes = reader.skipMeshRecord();
        const std::uint64_t bytes = model::recordBytes(sizes);
        if (mesh == 0 || bytes > largestBytes) {
            largestBytes = bytes;
            survey.largestMesh = mesh;
            survey.largest = sizes;
        }
        survey.mostPoints = std::max(survey.mostPoints, sizes.vertexCount);
        survey.mostCorners = std::max(survey.mostCorners, sizes.indexCount);
        survey.nameBytes += sizes.nameBytes;
        std::uint64_t turning = 0;
        PoseMatrix previous;
        for (std::uint32_t s = 0; s < sizes.sampleCount; ++s) {
            const PoseMatrix pose = reader.readPoseMatrix();
            switch (sampleChange(s == 0 ? nullptr : &previous, pose)) {
                case PoseChange::kPointsAndNormals: ++turning; break;
                case PoseChange::kPoints: ++survey.movingSamples; break;
                case PoseChange::kNone: ++survey.repeatingSamples; break;
            }
            previous = pose;
        }
        survey.turningSamples += turning;
        if (turning > 1 &&
            std::uint64_t{sizes.vertexCount} + sizes.indexCount >= kSecondProcessorMinimumItems) {
            survey.mostPointsPosedTwice = std::max(survey.mostPointsPosedTwice, sizes.vertexCount);
            survey.mostCornersPosedTwice = std::max(survey.mostCornersPosedTwice, sizes.indexCount);
        }
    }
    return survey;
}

}  // namespace qrv
