// The tests' own posing policy, linked into the test programs in place of the
// program's (src/app/posing_policy.cpp): an export in the test's process poses
// every mesh in line, every changing sample of every mesh of several samples
// on the second thread, or those samples on the two routes by turns, whatever
// the mesh's size, the machine's processors and what the routes cost, so that
// every way is shown to leave the same archive and the same failure.
#include <atomic>

#include "app/posing_policy.h"
#include "export_runs.h"

namespace qrv {

namespace {

std::atomic<testing::Posing> chosen{testing::Posing::kInLine};
std::atomic<unsigned> routesChosen{0};

}  // namespace

bool secondProcessorPays(std::uint32_t sampleCount, std::uint64_t /*items*/) {
    return chosen != testing::Posing::kInLine && sampleCount > 1;
}

PosingRoute chooseRoute(PoseChange /*change*/, const RouteCosts& /*costs*/) {
    if (chosen == testing::Posing::kByTurns && routesChosen++ % 2 == 0) {
        return PosingRoute::kInLine;
    }
    return chosen == testing::Posing::kInLine ? PosingRoute::kInLine : PosingRoute::kOverlapped;
}

namespace testing {

void choosePosing(Posing posing) {
    chosen = posing;
    routesChosen = 0;
}

}  // namespace testing

}  // namespace qrv
