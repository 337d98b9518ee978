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

OutputArchive createOutputArchive(const std::string& path, std::uint32_t fps) {
    OutputArchive output;
    output.file = std::make_unique<ArchiveFile>(path);
    output.archive = Alembic::Abc::OArchive(
        Alembic::AbcCoreOgawa::WriteArchive()(&output.file->stream(), Alembic::Abc::MetaData()),
        Alembic::Abc::ErrorHandler::kThrowPolicy);
    // at 1 FPS this equals the built-in default sampling, and the archive
    // hands back index 0 instead of adding a second one
    output.poseSamplingIndex = output.archive.addTimeSampling(
        Alembic::AbcCoreAbstract::TimeSampling(1.0 / static_cast<double>(fps), 0.0));
    output.writer = writeArchiveProperty(output.archive, kWriterKey, kWriterValue);
    output.units = writeArchiveProperty(output.archive, kUnitsKey, kUnitsValue);
    return output;
}

void closeOutputArchive(OutputArchive& output) {
    output.units.reset();
    output.writer.reset();
    output.archive.reset();
    output.file->close();
}

}  // namespace qrv
