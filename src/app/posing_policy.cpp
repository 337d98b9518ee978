#include "app/posing_policy.h"

#include <sched.h>

#include <algorithm>
#include <cstdint>
#include <iterator>

namespace qrv {

namespace {

// With one processor, a second thread could only take turns with the first.
bool mayUseSeveralProcessors() {
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    return ::sched_getaffinity(0, sizeof allowed, &allowed) == 0 && CPU_COUNT(&allowed) > 1;
}

// The median of the periods, which one period slowed by something else on
// the machine does not move.
double median(const double (&seconds)[RouteCost::kPeriods]) {
    double sorted[RouteCost::kPeriods];
    std::copy(std::begin(seconds), std::end(seconds), std::begin(sorted));
    std::sort(std::begin(sorted), std::end(sorted));
    return sorted[RouteCost::kPeriods / 2];
}

// The second processor must save wall time by more than a few periods'
// noise could show, and cost little more processor time than one does: the
// hand-over and the posed arrays' move between the processors' caches are
// paid in processor time, which a machine that runs an export per processor
// has no spare of.
constexpr double kOverlappedWallAtMost = 0.95;
constexpr double kOverlappedProcessorAtMost = 1.10;

}  // namespace

bool secondProcessorPays(std::uint32_t sampleCount, std::uint64_t items) {
    return sampleCount > 1 && items >= kSecondProcessorMinimumItems && mayUseSeveralProcessors();
}

// Points alone pose quickly next to what handing them over costs, and the
// second processor's set of posed points would stay resident for them (the
// memory model, src/sizing, counts a second set for a mesh whose samples
// turn): a sample that only moves is posed in line. So is every sample of a
// mesh whose measuring ended before both routes were measured.
PosingRoute chooseRoute(PoseChange change, const RouteCosts& costs) {
    if (change != PoseChange::kPointsAndNormals || costs.closed) {
        return PosingRoute::kInLine;
    }
    if (!costs.inLine.complete()) {
        return PosingRoute::kInLine;
    }
    if (!costs.overlapped.complete()) {
        return PosingRoute::kOverlapped;
    }
    const bool faster = median(costs.overlapped.wallSeconds) <=
                        kOverlappedWallAtMost * median(costs.inLine.wallSeconds);
    const bool frugal = median(costs.overlapped.processorSeconds) <=
                        kOverlappedProcessorAtMost * median(costs.inLine.processorSeconds);
    return faster && frugal ? PosingRoute::kOverlapped : PosingRoute::kInLine;
}

}  // namespace qrv
