// Exports as the tests run them: through the built executable as a user does,
// or in this process with the sample overlap forced either way, so that
// every failure table shows that both ways of posing leave the same archive
// and the same message.
#pragma once

#include <ostream>
#include <string>

#include "app/export_cache.h"
#include "test_files.h"

namespace qrv::testing {

enum class ExportRoute {
    kExecutable,  // the executable, which decides on the overlap itself
    kSequential,  // in this process, posing between the writes
    kOverlapped,  // in this process, posing sample s + 1 while sample s is written
};

inline constexpr ExportRoute kAllRoutes[] = {ExportRoute::kExecutable, ExportRoute::kSequential,
                                             ExportRoute::kOverlapped};
inline constexpr SampleOverlap kBothOverlaps[] = {SampleOverlap::kNever, SampleOverlap::kAlways};

// "Executable", "Sequential", "Overlapped": for test names.
std::string routeName(ExportRoute route);
void PrintTo(ExportRoute route, std::ostream* out);

// The export of the cache at `cachePath` into `archivePath`, with the exit
// status, standard output and the failure line that the executable would
// show.
RunResult runExport(ExportRoute route, const std::string& cachePath,
                    const std::string& archivePath);

// The same in this process with `overlap`.
RunResult exportInThisProcess(const std::string& cachePath, const std::string& archivePath,
                              SampleOverlap overlap);

}  // namespace qrv::testing
