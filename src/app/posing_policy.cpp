// The program's posing policy, in a file of its own: the tests link their own
// definitions of these functions in its place, to pose every mesh in line or
// every sample on the second thread, and show that the archive and every
// failure are the same either way.
#include "app/posing_policy.h"

#include <sched.h>

#include <cstdint>

namespace qrv {

namespace {

// Below this many points and corners a sample poses in a few microseconds,
// less than handing it to the other thread costs.
constexpr std::uint64_t kMinimumItems = 16384;

// With one processor, a second thread could only take turns with the first.
bool mayUseSeveralProcessors() {
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    return ::sched_getaffinity(0, sizeof allowed, &allowed) == 0 && CPU_COUNT(&allowed) > 1;
}

}  // namespace

bool secondProcessorPays(const MeshRecord& record) {
    return record.sampleCount > 1 &&
           std::uint64_t{record.vertexCount} + record.indexCount >= kMinimumItems &&
           mayUseSeveralProcessors();
}

bool secondProcessorPays(PoseChange change) { return change != PoseChange::kNone; }

}  // namespace qrv
