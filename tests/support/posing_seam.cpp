// The tests' own posing policy, linked into the test programs in place of the
// program's (src/app/posing_policy.cpp): an export in the test's process poses
// every mesh in line, or every changing sample of every mesh of several
// samples on the second thread, whatever the mesh's size and the machine's
// processors, so that both ways are shown to leave the same archive and the
// same failure.
#include <atomic>

#include "app/posing_policy.h"
#include "export_runs.h"

namespace qrv {

namespace {

std::atomic<testing::Posing> chosen{testing::Posing::kInLine};

}  // namespace

bool secondProcessorPays(std::uint32_t sampleCount, std::uint64_t /*items*/) {
    return chosen == testing::Posing::kOnSecondThread && sampleCount > 1;
}

bool secondProcessorPays(PoseChange change) {
    return chosen == testing::Posing::kOnSecondThread && change != PoseChange::kNone;
}

namespace testing {

void choosePosing(Posing posing) { chosen = posing; }

}  // namespace testing

}  // namespace qrv
