// Prints the memory model (src/sizing/memory_model.h) in doc/memory.md's
// terms, one "name value" a line: what scripts/check-docs.sh checks
// doc/memory.md and the manual page against. Given a shot (its largest mesh's
// points, faces, corners and material groups, its number of meshes and of
// samples, every mesh as large as the largest and every sample turning, names
// of up to 15 bytes), prints what the model gives for it on two processors
// instead, in whole megabytes (the memory limit in MiB, as Slurm's --mem
// counts): what the README's example shot and the Slurm job script's request
// are checked against.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "geometry/corner_normals.h"
#include "sizing/memory_model.h"

namespace {

using namespace qrv::model;

long megabytes(double bytes) { return std::lround(bytes / 1e6); }

}  // namespace

int main(int argc, char** argv) {
    if (argc == 1) {
        std::printf("group-bytes %llu\n", static_cast<unsigned long long>(kBytesPerMaterialGroup));
        std::printf("mesh-bytes %llu\n", static_cast<unsigned long long>(kBytesPerMesh));
        std::printf("turning-sample-bytes %llu\n",
                    static_cast<unsigned long long>(kBytesPerTurningSample));
        std::printf("moving-sample-bytes %llu\n",
                    static_cast<unsigned long long>(kBytesPerMovingSample));
        std::printf("name-copies %llu\n", static_cast<unsigned long long>(kNameCopies));
        std::printf("close-name-byte %g\n", kCloseBytesPerNameByte);
        std::printf("name-bytes %llu\n", static_cast<unsigned long long>(kBytesPerName));
        std::printf("long-name-byte %g\n", kBytesPerLongNameByte);
        std::printf("longest-name-byte %g\n", kBytesPerLongestNameByte);
        std::printf("long-names-mib %llu\n",
                    static_cast<unsigned long long>(kLongNamesBytes >> 20));
        std::printf("program-mb %g\n", static_cast<double>(kProgramBytes) / 1e6);
        std::printf("program-address-space-mb %g\n",
                    static_cast<double>(kProgramAddressSpace) / 1e6);
        std::printf("large-arrays-address-space-mb %g\n",
                    static_cast<double>(kLargeArraysAddressSpace) / 1e6);
        std::printf("address-space-name-byte %g\n", kAddressSpacePerNameByte);
        std::printf("address-space-long-name-byte %g\n", kAddressSpacePerLongNameByte);
        std::printf("address-space-longest-name-byte %g\n", kAddressSpacePerLongestNameByte);
        std::printf("compared-normal-bytes %llu\n",
                    static_cast<unsigned long long>(kComparedNormalBytes));
        std::printf("compared-stretch %zu\n", qrv::kComparedStretch);
        std::printf("small-block-percent %llu\n",
                    static_cast<unsigned long long>(kSmallBlockPercent));
        std::printf("limit-margin-mib %llu\n",
                    static_cast<unsigned long long>(kLimitMarginBytes >> 20));
        std::printf("limit-margin-percent %llu\n",
                    static_cast<unsigned long long>(kLimitMarginPercent));
        return 0;
    }
    if (argc != 7) {
        std::fprintf(stderr,
                     "usage: qrv_memory_model [POINTS FACES CORNERS GROUPS MESHES SAMPLES]\n");
        return 2;
    }
    std::uint32_t counts[6];
    for (int a = 1; a < argc; ++a) {
        char* end = nullptr;
        const unsigned long value = std::strtoul(argv[a], &end, 10);
        if (end == argv[a] || *end != '\0' || value < 1 || value > 100000000) {
            std::fprintf(stderr, "qrv_memory_model: not a count: %s\n", argv[a]);
            return 2;
        }
        counts[a - 1] = static_cast<std::uint32_t>(value);
    }
    qrv::CacheSurvey shot;
    shot.header.meshCount = counts[4];
    shot.header.poseCount = counts[5];
    qrv::SurveyedMesh mesh;
    mesh.sizes.vertexCount = counts[0];
    mesh.sizes.faceCount = counts[1];
    mesh.sizes.indexCount = counts[2];
    mesh.sizes.materialGroupCount = counts[3];
    mesh.sizes.sampleCount = counts[5];
    mesh.turningSamples = counts[5];
    shot.meshes.assign(counts[4], mesh);
    shot.turningSamples = std::uint64_t{counts[4]} * counts[5];
    const qrv::ExportNeed need = qrv::exportNeed(shot, 2);
    const std::uint64_t limitMib = (need.memoryLimit + (1U << 20) - 1) >> 20;
    std::printf("memory-mb %ld\n", megabytes(static_cast<double>(need.peakResident)));
    std::printf("memory-limit-mib %llu\n", static_cast<unsigned long long>(limitMib));
    std::printf("address-space-mb %ld\n", megabytes(static_cast<double>(need.addressSpace)));
    // eight such exports at once, in tenths of a gigabyte
    std::printf("eight-limits-gb %.1f\n", static_cast<double>(8 * limitMib << 20) / 1e9);
    return std::fflush(stdout) == 0 ? 0 : 1;
}
