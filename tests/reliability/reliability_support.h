// Runs of the built exporter under conditions that a plain run never meets: a
// file-size limit, standard output on a full device or a closed pipe, and
// whole sweeps of damaged inputs run several at a time. Also the shape of the
// inspection line, for runs whose exact output cannot be known in advance.
#pragma once

#include <sys/resource.h>

#include <string>
#include <vector>

#include "test_files.h"

namespace qrv::testing {

enum class StandardOutputTarget {
    kCaptured,    // a file, read back into RunResult::out
    kFullDevice,  // /dev/full: every write fails with ENOSPC
    kClosedPipe,  // a pipe whose read end is closed: every write fails with EPIPE
};

struct Launch {
    std::vector<std::string> args;
    // RLIMIT_FSIZE of the run in bytes, set between fork and exec
    rlim_t fileSizeLimit = RLIM_INFINITY;
    StandardOutputTarget out = StandardOutputTarget::kCaptured;
};

// Runs the exporter once. SIGPIPE and SIGXFSZ are reset to their default
// actions in the child, so a run shows the program's own handling of them.
RunResult launchExporter(const Launch& launch);

// Runs every launch, a few at a time; the results come in launch order.
std::vector<RunResult> launchAll(const std::vector<Launch>& launches);

// Standard error of a failed run: a single line, its line feed included.
bool isOneLine(const std::string& text);

enum class SummaryShape {
    kWholeLine,  // one complete inspection line and its line feed
    kCutOff,     // the start of one (the empty text included)
    kMalformed,  // anything else
};

// Matches text against the grammar of the inspection line, whatever names and
// values it carries.
SummaryShape summaryShape(const std::string& text);

const char* describe(SummaryShape shape);

}  // namespace qrv::testing
