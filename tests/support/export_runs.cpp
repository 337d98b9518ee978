/*
 * Runs an export either through the built executable or in this process under a policy that forces
 * how samples are posed, and returns the same kind of result for both. In this process std::cout
 * and std::cerr are redirected into strings for the length of the call, so two such exports must
 * not run at once.
 */
#include "export_runs.h"

#include <iostream>
#include <sstream>

#include "report/failure_report.h"

namespace qrv::testing {

namespace {

// What `stream` receives goes to a string while this lives.
class CaptureStream {
public:
    explicit CaptureStream(std::ostream& stream)
        : stream_(stream), previous_(stream.rdbuf(text_.rdbuf())) {}
    // Puts the old buffer back before text_ is destroyed; otherwise the stream would keep a
    // pointer to a dead buffer.
    ~CaptureStream() { stream_.rdbuf(previous_); }
    CaptureStream(const CaptureStream&) = delete;
    CaptureStream& operator=(const CaptureStream&) = delete;
    std::string text() const { return text_.str(); }

private:
    std::ostream& stream_;
    std::ostringstream text_;
    // Declared after text_ because its initializer already uses that stream's buffer, and members
    // are built in order of declaration.
    std::streambuf* previous_;
};

}  // namespace

bool ForcedPosing::secondProcessorPays(std::uint32_t sampleCount, std::uint64_t /*items*/) {
    return posing_ != Posing::kInLine && sampleCount > 1;
}

PosingRoute ForcedPosing::chooseRoute(PoseChange /*change*/, const RouteCosts& /*costs*/) {
    // The count before the increment decides: calls 0, 2 and 4 pose in line, calls 1 and 3
    // overlap. It advances only under kByTurns.
    if (posing_ == Posing::kByTurns && routesChosen_++ % 2 == 0) {
        return PosingRoute::kInLine;
    }
    return posing_ == Posing::kInLine ? PosingRoute::kInLine : PosingRoute::kOverlapped;
}

std::string routeName(ExportRoute route) {
    switch (route) {
        case ExportRoute::kExecutable: return "Executable";
        case ExportRoute::kSequential: return "Sequential";
        case ExportRoute::kOverlapped: return "Overlapped";
        case ExportRoute::kSwitching: return "Switching";
    }
    return "?";
}

void PrintTo(ExportRoute route, std::ostream* out) { *out << routeName(route); }

RunResult exportInThisProcess(const std::string& cachePath, const std::string& archivePath,
                              Posing posing) {
    // A new policy for each export, so the turns start again from the in-line one.
    ForcedPosing policy(posing);
    RunResult result;
    CaptureStream out(std::cout);
    CaptureStream err(std::cerr);
    // as the entry point runs it: a failure becomes one line and status 1
    result.exitStatus =
        runReportingFailure([&] { return exportCache(cachePath, archivePath, policy); });
    result.out = out.text();
    result.err = err.text();
    return result;
}

RunResult runExport(ExportRoute route, const std::string& cachePath,
                    const std::string& archivePath) {
    switch (route) {
        // Leaves the switch for the call to the executable at the end.
        case ExportRoute::kExecutable: break;
        case ExportRoute::kSequential:
            return exportInThisProcess(cachePath, archivePath, Posing::kInLine);
        case ExportRoute::kOverlapped:
            return exportInThisProcess(cachePath, archivePath, Posing::kOnSecondThread);
        case ExportRoute::kSwitching:
            return exportInThisProcess(cachePath, archivePath, Posing::kByTurns);
    }
    return runExporter({cachePath, archivePath});
}

}  // namespace qrv::testing
