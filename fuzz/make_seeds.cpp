// Writes the seed corpus of the cache fuzzer: small caches made by the test
// cache builder that reach every part of the format.
#include <cstdio>
#include <string>

#include "cache_builder.h"

using namespace qrv::builder;

// Each scene is built in memory and written as one file into the directory given, which is not
// created here.
int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "Usage: qrv_fuzz_seeds corpus-directory\n");
        return 1;
    }
    const std::string dir = argv[1];

    CacheScene twoMeshes;
    twoMeshes.poseCount = 3;
    twoMeshes.meshes = {boxMesh("box"), triangleMesh("tri")};
    // One pose for each of the scene's three samples, each different, so the box moves while the
    // list stays as long as poseCount.
    twoMeshes.meshes[0].poses = {identityPose(), translationPose(1, 2, 3),
                                 rotateZTranslatePose(0.5, 0, 0, 1)};
    writeFile(dir + "/two_meshes.bin", buildCache(twoMeshes).bytes);

    CacheScene yUp;
    yUp.fps = 1;
    yUp.axisMode = 1;
    yUp.meshes = {gridMesh("grid", 2, 1)};
    // An empty name and a repeated one, for the handling of both.
    yUp.meshes[0].materialNames = {"a", "", "a"};
    // A 2 x 1 grid has two faces: the first takes the last of the three names, the second an id
    // far beyond the list.
    yUp.meshes[0].faceMaterialIds = {2, 0xFFFFFFFFu};
    writeFile(dir + "/y_up_groups.bin", buildCache(yUp).bytes);

    CacheScene noGroups;
    noGroups.fps = 240;
    noGroups.poseCount = 2;
    noGroups.meshes = {triangleMesh("t")};
    noGroups.meshes[0].materialNames.clear();
    // An id with no names at all to refer to.
    noGroups.meshes[0].faceMaterialIds = {7};
    // 1e30 still fits a float, but its square does not, so arithmetic on this pose can overflow.
    noGroups.meshes[0].poses = {scalePose(2, 2, 2), scalePose(1e30, 1, 1)};
    writeFile(dir + "/no_groups.bin", buildCache(noGroups).bytes);
    return 0;
}
