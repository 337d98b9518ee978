#include "archive/detail/library_archive.h"

#include <ostream>

#include <Alembic/AbcCoreOgawa/All.h>

#include "memory/memory.h"

namespace qrv {

namespace {

Alembic::Abc::OStringProperty writeArchiveProperty(Alembic::Abc::OArchive& archive, const char* key,
                                                   const char* value) {
    // on the archive's default time sampling 0, with exactly one sample
    Alembic::Abc::OStringProperty property = [&archive, key] {
        const WriterPoolScope pooled;
        return Alembic::Abc::OStringProperty(archive.getTop().getProperties(), key);
    }();
    throwIfMemoryRanOut();
    property.set(value);
    return property;
}

}  // namespace

LibraryArchive::LibraryArchive(const Alembic::Abc::OArchive& archive, std::uint32_t fps)
    : archive_(archive) {
    // at 1 FPS this equals the built-in default sampling, and the archive
    // hands back index 0 instead of adding a second one
    poseSamplingIndex_ = archive_.addTimeSampling(
        Alembic::AbcCoreAbstract::TimeSampling(1.0 / static_cast<double>(fps), 0.0));
    writer_ = writeArchiveProperty(archive_, kWriterKey, kWriterValue);
    units_ = writeArchiveProperty(archive_, kUnitsKey, kUnitsValue);
}

LibraryArchive::LibraryArchive(std::ostream& stream, std::uint32_t fps)
    : LibraryArchive(Alembic::Abc::OArchive(
                         Alembic::AbcCoreOgawa::WriteArchive()(&stream, Alembic::Abc::MetaData()),
                         Alembic::Abc::ErrorHandler::kThrowPolicy),
                     fps) {}

LibraryArchive::LibraryArchive(const std::string& path, std::uint32_t fps)
    : LibraryArchive(Alembic::Abc::OArchive(Alembic::AbcCoreOgawa::WriteArchive(), path), fps) {}

void LibraryArchive::release() {
    // the writers write their headers as they go, and the archive its index
    const WriterPoolScope pooled;
    units_.reset();
    writer_.reset();
    archive_.reset();
}

}  // namespace qrv
