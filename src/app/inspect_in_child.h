// The inspection, isolated in a child process: the archive library can crash
// on damaged archives that pass its own validity test, and such a crash must
// end as a reported failure, not take the program down without a word.
#pragma once

#include <string>

namespace qrv {

// Writes the summary of the archive at `archivePath` to standard output from
// a child process, which reports its own failures and ends there. Returns the
// child's exit status; throws "Alembic archive is damaged and could not be
// read" when the child died by a signal, after whatever it had written.
int inspectInChildProcess(const std::string& archivePath);

}  // namespace qrv
