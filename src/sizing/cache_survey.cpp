/*
 * Walks the cache once, front to back, adding up sizes and kinds of sample; a mesh's record is
 * skipped before its poses are read, and all its poses before the next record.
 */
#include "sizing/cache_survey.h"

#include <istream>

#include "geometry/pose_transform.h"

namespace qrv {

CacheSurvey surveyCache(std::istream& cache) {
    CacheReader reader(cache);
    CacheSurvey survey;
    survey.header = reader.header();
    // the count passed its limit: 10,000 meshes of some 40 bytes
    survey.meshes.reserve(survey.header.meshCount);
    for (std::uint32_t m = 0; m < survey.header.meshCount; ++m) {
        SurveyedMesh mesh;
        mesh.sizes = reader.skipMeshRecord();
        survey.nameBytes += mesh.sizes.nameBytes;
        PoseMatrix previous;
        for (std::uint32_t s = 0; s < mesh.sizes.sampleCount; ++s) {
            const PoseMatrix pose = reader.readPoseMatrix();
            // No pose precedes sample 0, so null is passed and it counts as turning: poses A, A
            // give one turning and one repeating.
            switch (sampleChange(s == 0 ? nullptr : &previous, pose)) {
                case PoseChange::kPointsAndNormals: ++mesh.turningSamples; break;
                case PoseChange::kPoints: ++survey.movingSamples; break;
                case PoseChange::kNone: ++survey.repeatingSamples; break;
            }
            previous = pose;
        }
        // The count stays with the mesh too, because exportNeed asks whether more than one of its
        // samples turns.
        survey.turningSamples += mesh.turningSamples;
        survey.meshes.push_back(mesh);
    }
    return survey;
}

}  // namespace qrv
