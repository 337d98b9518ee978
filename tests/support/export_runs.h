// Exports as the tests run them: through the built executable as a user does,
// or in this process with the posing forced either way (ForcedPosing), so
// that every failure table shows that both ways of posing leave the same
// archive and the same message.
#pragma once

#include <cstdint>
#include <ostream>
#include <string>

#include "app/export_cache.h"
#include "test_files.h"

namespace qrv::testing {

// How an export in this process poses its samples.
enum class Posing {
    kInLine,          // between the writes
    kOnSecondThread,  // sample s + 1 while sample s is written
    kByTurns,         // after the first, one sample in line, the next on the second thread
};

// A posing policy that poses as `posing` says whatever the mesh's size, the
// machine's processors and what the routes cost: every mesh of several
// samples gets the second thread unless it poses in line.
class ForcedPosing final : public PosingPolicy {
public:
    explicit ForcedPosing(Posing posing) : posing_(posing) {}
    bool secondProcessorPays(std::uint32_t sampleCount, std::uint64_t items) override;
    PosingRoute chooseRoute(PoseChange change, const RouteCosts& costs) override;

private:
    Posing posing_;
    unsigned routesChosen_ = 0;
};

enum class ExportRoute {
    kExecutable,  // the executable, which decides on its own
    kSequential,  // in this process, posing in line
    kOverlapped,  // in this process, posing on the second thread
    kSwitching,   // in this process, posing on the two by turns
};

inline constexpr ExportRoute kAllRoutes[] = {ExportRoute::kExecutable, ExportRoute::kSequential,
                                             ExportRoute::kOverlapped, ExportRoute::kSwitching};

// "Executable", "Sequential", "Overlapped", "Switching": for test names.
std::string routeName(ExportRoute route);
void PrintTo(ExportRoute route, std::ostream* out);

// The export of the cache at `cachePath` into `archivePath`, with the exit
// status, standard output and the failure line that the executable would
// show.
RunResult runExport(ExportRoute route, const std::string& cachePath,
                    const std::string& archivePath);

// The same in this process, posed as `posing` says.
RunResult exportInThisProcess(const std::string& cachePath, const std::string& archivePath,
                              Posing posing);

}  // namespace qrv::testing
