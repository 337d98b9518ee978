#include "archive/detail/library_archive.h"

#include <ostream>

#include <Alembic/AbcCoreOgawa/All.h>

#include "memory/reserve.h"

namespace qrv {

namespace {

// On the archive's default time sampling 0, with exactly one sample.
void writeArchiveProperty(Alembic::Abc::OArchive& archive, const char* key, const char* value,
                          PooledHandle<Alembic::Abc::OStringProperty>& property) {
    {
        const WriterPoolScope pooled;
        property = Alembic::Abc::OStringProperty(archive.getTop().getProperties(), key);
    }
    throwIfMemoryRanOut();
    property->set(value);
}

}  // namespace

LibraryArchive::LibraryArchive(std::ostream& stream, std::uint32_t fps)
    : archive_(Alembic::Abc::OArchive(
          Alembic::AbcCoreOgawa::WriteArchive()(&stream, Alembic::Abc::MetaData()),
          Alembic::Abc::ErrorHandler::kThrowPolicy)) {
    // archive_ holds the one handle on the archive, whatever happens next
    // at 1 FPS this equals the built-in default sampling, and the archive
    // hands back index 0 instead of adding a second one
    poseSamplingIndex_ = archive_->addTimeSampling(
        Alembic::AbcCoreAbstract::TimeSampling(1.0 / static_cast<double>(fps), 0.0));
    writeArchiveProperty(*archive_, kWriterKey, kWriterValue, writer_);
    writeArchiveProperty(*archive_, kUnitsKey, kUnitsValue, units_);
}

void LibraryArchive::release() {
    units_.release();
    writer_.release();
    archive_.release();
}

}  // namespace qrv
