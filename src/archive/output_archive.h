// The output archive of one export: an Ogawa archive at the output path, the
// uniform frame-rate time sampling of the mesh samples, and the two
// archive-level string properties on the top object.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include <Alembic/Abc/All.h>

#include "archive/archive_file.h"

namespace qrv {

inline constexpr char kWriterKey[] = "qrv_writer";
inline constexpr char kWriterValue[] = "Quorvane 1.3 / Alembic 1.8.8";
inline constexpr char kUnitsKey[] = "qrv_units";
inline constexpr char kUnitsValue[] = "meters";

// Members are released in reverse order: "qrv_units", "qrv_writer", the
// archive, whose release completes the archive, and last the file under it.
struct OutputArchive {
    std::unique_ptr<ArchiveFile> file;
    Alembic::Abc::OArchive archive;
    std::uint32_t poseSamplingIndex = 0;
    Alembic::Abc::OStringProperty writer;
    Alembic::Abc::OStringProperty units;
};

// Creates the file (the first write of an export), registers the sampling of
// 1/fps seconds per sample starting at 0 and writes the two properties.
OutputArchive createOutputArchive(const std::string& path, std::uint32_t fps);

// Releases the properties and the archive, then closes the file; throws when
// any byte of the archive could not be written.
void closeOutputArchive(OutputArchive& output);

}  // namespace qrv
