#include "sizing/memory_model.h"

#include <algorithm>

namespace qrv {

ExportNeed exportNeed(const CacheSurvey& survey, std::uint32_t processors) {
    using namespace model;
    // the largest record while it is written, beside the posed buffers, which
    // grow to the most points and corners of any mesh (a second set of them
    // on two processors), and the bookkeeping of every mesh and sample written
    // before the archive closes
    std::uint64_t meshes = recordBytes(survey.largest) + kPosedBytesPerPoint * survey.mostPoints +
                           kPosedBytesPerCorner * survey.mostCorners;
    if (processors > 1) {
        meshes += kPosedBytesPerPoint * survey.mostPointsPosedTwice +
                  kPosedBytesPerCorner * survey.mostCornersPosedTwice;
    }
    const std::uint64_t bookkeeping = kBytesPerMesh * survey.header.meshCount +
                                      kBytesPerTurningSample * survey.turningSamples +
                                      kBytesPerMovingSample * survey.movingSamples;
    ExportNeed need;
    need.peakResident = kProgramBytes + meshes + bookkeeping + kBytesPerNameByte * survey.nameBytes;
    need.memoryLimit = need.peakResident +
                       std::max(kLimitMarginBytes, need.peakResident * kLimitMarginPercent / 100);
    need.addressSpace =
        kProgramAddressSpace + meshes + bookkeeping + kAddressSpacePerNameByte * survey.nameBytes;
    return need;
}

}  // namespace qrv
