// The inspection, isolated in a child process: the archive library can crash
// on damaged archives that pass its own validity test, and such a crash must
// end as a reported failure, not take the program down without a word.
#pragma once

#include <string>

namespace qrv {

// Writes the summary of the archive at `archivePath` to standard output from
// a child process, which reports its own failures and ends there, and ends
// with this process. Returns the child's exit status. When the child died by
// a signal, after whatever it had written, throws "Alembic archive is damaged
// and could not be read" for a crash, and "Alembic archive could not be read:
// <signal>" (strsignal's description, e.g. Killed) for any other signal; and
// "Could not start the inspection: <reason>" when no child can be made.
int inspectInChildProcess(const std::string& archivePath);

}  // namespace qrv
