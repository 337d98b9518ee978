#include "archive/output_archive.h"

#include <Alembic/AbcCoreOgawa/All.h>

namespace qrv {

namespace {

Alembic::Abc::OStringProperty writeArchiveProperty(Alembic::Abc::OArchive& archive,
                                                   const char* key, const char* value) {
    // on the archive's default time sampling 0, with exactly one sample
    Alembic::Abc::OStringProperty property(archive.getTop().getProperties(), key);
    property.set(value);
    return property;
}

}  // namespace

OutputArchive::OutputArchive(const std::string& path, std::uint32_t fps)
    : file_(std::make_unique<ArchiveFile>(path)) {
    archive_ = Alembic::Abc::OArchive(
        Alembic::AbcCoreOgawa::WriteArchive()(&file_->stream(), Alembic::Abc::MetaData()),
        Alembic::Abc::ErrorHandler::kThrowPolicy);
    // at 1 FPS this equals the built-in default sampling, and the archive
    // hands back index 0 instead of adding a second one
    poseSamplingIndex_ = archive_.addTimeSampling(
        Alembic::AbcCoreAbstract::TimeSampling(1.0 / static_cast<double>(fps), 0.0));
    writer_ = writeArchiveProperty(archive_, kWriterKey, kWriterValue);
    units_ = writeArchiveProperty(archive_, kUnitsKey, kUnitsValue);
}

OutputArchive::~OutputArchive() { release(); }

Alembic::Abc::OObject OutputArchive::top() { return archive_.getTop(); }

void OutputArchive::throwIfWriteFailed() const { file_->throwIfFailed(); }

void OutputArchive::close() {
    release();
    file_->close();
}

void OutputArchive::release() {
    units_.reset();
    writer_.reset();
    archive_.reset();
}

}  // namespace qrv
