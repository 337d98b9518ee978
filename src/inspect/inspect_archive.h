// The inspection: one line of JSON on standard output that summarises the
// PolyMesh objects directly under an archive's top object.
#pragma once

#include <ostream>
#include <string>

namespace qrv {

// Writes the summary piece by piece to `out`, so a failure of the library part
// way leaves the line cut off where it happened. Throws "Alembic archive could
// not be opened", before writing anything, when the path holds no readable
// Ogawa archive. Returns 0.
int inspectArchive(const std::string& archivePath, std::ostream& out);

// The summary on standard output, read in a child process: a crash of the
// archive library on a damaged archive becomes the failure "Alembic archive is
// damaged and could not be read" after whatever the child had written. In the
// child this returns (or throws) like the in-process form; in the parent it
// returns the child's exit status.
int inspectArchive(const std::string& archivePath);

}  // namespace qrv
