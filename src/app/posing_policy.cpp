// The program's posing policy, in a file of its own: the tests link their own
// definitions of these functions in its place, to pose every mesh in line or
// every sample on the second thread, and show that the archive and every
// failure are the same either way.
#include "app/posing_policy.h"

#include <sched.h>

#include <cstdint>

namespace qrv {

namespace {

// With one processor, a second thread could only take turns with the first.
bool mayUseSeveralProcessors() {
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    return ::sched_getaffinity(0, sizeof allowed, &allowed) == 0 && CPU_COUNT(&allowed) > 1;
}

}  // namespace

bool secondProcessorPays(std::uint32_t sampleCount, std::uint64_t items) {
    return sampleCount > 1 && items >= kSecondProcessorMinimumItems && mayUseSeveralProcessors();
}

// Points alone pose quickly: handed to the second processor, a sample that
// only moves costs as much in hand-over and in the posed points' move between
// the processors' caches as it gains, so it is posed in line
// (doc/performance.md has what was measured). A sample that turns poses
// its normals too, several times the work.
bool secondProcessorPays(PoseChange change) { return change == PoseChange::kPointsAndNormals; }

}  // namespace qrv
