// Prints the memory model (memory_model.h) in doc/memory.md's terms, one
// "name value" a line: what scripts/check-docs.sh checks doc/memory.md and the
// manual page against. Given a shot (its largest mesh's points, faces,
// corners and material groups, its number of meshes and of samples, every
// sample turning, on two processors), prints what the model gives for it in
// whole megabytes instead: what the README's example shot and the Slurm job
// script's request are checked against.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "memory_model.h"

namespace {

using namespace qrv::model;

long megabytes(double bytes) { return std::lround(bytes / 1e6); }

}  // namespace

int main(int argc, char** argv) {
    if (argc == 1) {
        std::printf("mesh-one-processor %s\n", meshFormula(1).c_str());
        std::printf("mesh-two-processors %s\n", meshFormula(2).c_str());
        std::printf("group-kb %llu\n",
                    static_cast<unsigned long long>(kBytesPerMaterialGroup / 1000));
        std::printf("turning-sample-bytes %llu\n",
                    static_cast<unsigned long long>(kBytesPerTurningSample));
        std::printf("moving-sample-bytes %llu\n",
                    static_cast<unsigned long long>(kBytesPerMovingSample));
        std::printf("program-mb %ld\n", megabytes(kProgramBytes));
        std::printf("program-address-space-mb %ld\n", megabytes(kProgramAddressSpace));
        return 0;
    }
    if (argc != 7) {
        std::fprintf(stderr,
                     "usage: qrv_memory_model [POINTS FACES CORNERS GROUPS MESHES SAMPLES]\n");
        return 2;
    }
    double counts[6];
    for (int a = 1; a < argc; ++a) {
        char* end = nullptr;
        counts[a - 1] = std::strtod(argv[a], &end);
        if (end == argv[a] || *end != '\0' || !(counts[a - 1] >= 0)) {
            std::fprintf(stderr, "qrv_memory_model: not a count: %s\n", argv[a]);
            return 2;
        }
    }
    const double mesh = largestMeshBytes(counts[0], counts[1], counts[2], counts[3], 2);
    const double bookkeeping = static_cast<double>(kBytesPerTurningSample) * counts[4] * counts[5];
    std::printf("largest-mesh-mb %ld\n", megabytes(mesh));
    std::printf("bookkeeping-mb %ld\n", megabytes(bookkeeping));
    std::printf("memory-mb %ld\n", megabytes(mesh + bookkeeping + kProgramBytes));
    std::printf("address-space-mb %ld\n", megabytes(mesh + bookkeeping + kProgramAddressSpace));
    return std::fflush(stdout) == 0 ? 0 : 1;
}
