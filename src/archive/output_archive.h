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

class OutputArchive {
public:
    // Creates the file (the first write of an export), registers the sampling
    // of 1/fps seconds per sample starting at 0 and writes the two
    // properties.
    OutputArchive(const std::string& path, std::uint32_t fps);
    // Releases what close() releases, in the same order, and closes the file
    // without a word: the path taken while a failure is on its way out.
    ~OutputArchive();
    OutputArchive(const OutputArchive&) = delete;
    OutputArchive& operator=(const OutputArchive&) = delete;

    // Where the mesh objects go.
    Alembic::Abc::OObject top();
    // The frame-rate sampling that every mesh uses: 0 at 1 FPS, where it is
    // the archive's built-in default, 1 otherwise.
    std::uint32_t poseSamplingIndex() const { return poseSamplingIndex_; }

    // Throws "Could not write output archive "<path>": <reason>" once a write
    // has failed, so a full disk ends the export when it happens.
    void throwIfWriteFailed() const;

    // Completes the archive and closes its file; throws as throwIfWriteFailed
    // when any byte could not be written.
    void close();

private:
    // "qrv_units", "qrv_writer", then the archive, whose release completes
    // the file's content.
    void release();

    std::unique_ptr<ArchiveFile> file_;
    Alembic::Abc::OArchive archive_;
    std::uint32_t poseSamplingIndex_ = 0;
    Alembic::Abc::OStringProperty writer_;
    Alembic::Abc::OStringProperty units_;
};

}  // namespace qrv
