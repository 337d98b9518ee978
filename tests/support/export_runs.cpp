#include "export_runs.h"

#include <exception>
#include <iostream>
#include <sstream>

#include "app/failure_report.h"

namespace qrv::testing {

namespace {

// Standard output of this process goes to a string while this lives.
class CaptureStdout {
public:
    CaptureStdout() : previous_(std::cout.rdbuf(text_.rdbuf())) {}
    ~CaptureStdout() { std::cout.rdbuf(previous_); }
    CaptureStdout(const CaptureStdout&) = delete;
    CaptureStdout& operator=(const CaptureStdout&) = delete;
    std::string text() const { return text_.str(); }

private:
    std::ostringstream text_;
    std::streambuf* previous_;
};

}  // namespace

std::string routeName(ExportRoute route) {
    switch (route) {
        case ExportRoute::kExecutable:
            return "Executable";
        case ExportRoute::kSequential:
            return "Sequential";
        case ExportRoute::kOverlapped:
            return "Overlapped";
    }
    return "?";
}

void PrintTo(ExportRoute route, std::ostream* out) { *out << routeName(route); }

RunResult exportInThisProcess(const std::string& cachePath, const std::string& archivePath,
                              SampleOverlap overlap) {
    RunResult result;
    CaptureStdout capture;
    try {
        result.exitStatus = exportCache(cachePath, archivePath, overlap);
    } catch (const std::exception& failure) {
        // what the entry point would print
        result.exitStatus = 1;
        result.err = oneLine(failure.what()) + "\n";
    }
    result.out = capture.text();
    return result;
}

RunResult runExport(ExportRoute route, const std::string& cachePath,
                    const std::string& archivePath) {
    switch (route) {
        case ExportRoute::kExecutable:
            break;
        case ExportRoute::kSequential:
            return exportInThisProcess(cachePath, archivePath, SampleOverlap::kNever);
        case ExportRoute::kOverlapped:
            return exportInThisProcess(cachePath, archivePath, SampleOverlap::kAlways);
    }
    return runExporter({cachePath, archivePath});
}

}  // namespace qrv::testing
