// The inspection: one line of JSON that summarises the
// PolyMesh objects directly under an archive's top object.
#pragma once

#include <iosfwd>
#include <string>

namespace qrv {

// Writes the summary piece by piece to `out`, so a failure of the library part
// way leaves the line cut off where it happened. Throws "Alembic archive could
// not be opened", before writing anything, when the path holds no readable
// Ogawa archive, and "Alembic archive is damaged and could not be read" where
// the bytes of a sample it reads do not match the digest the archive stores
// for them. Returns 0.
int inspectArchive(const std::string& archivePath, std::ostream& out);

}  // namespace qrv
