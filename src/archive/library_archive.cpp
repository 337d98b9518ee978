#include "archive/detail/library_archive.h"

#include <cstddef>
#include <ostream>
#include <string>

#include <Alembic/AbcCoreOgawa/All.h>

#include "memory/reserve.h"

namespace qrv {

namespace {

// What closing the archive writes for each child of the top object is its
// object header: the name's length (4 bytes), the name, and a byte that
// refers to its metadata, which every mesh shares through the archive's table
// of metadata.
constexpr std::size_t kHeaderBytesBesideName = 5;

// The library gathers those headers in one std::vector, which passes through
// ever larger blocks, and under jemalloc each of them may take address space
// of its own: it keeps what it has mapped, rounds a large block up to its
// size class, and maps the next class that holds that and a page more. A
// model of the vector's growth and those classes gives up to 6.75 times the
// headers' bytes (two names of 1 MiB; measured: 6.0 times for 8 names of
// 1 MiB, 4.1 times for 10,000 names of 1,000 bytes); jemalloc's bookkeeping
// of the new mappings takes a block of megabytes more (6 MiB, measured where
// a room of 6.25 times fell short for 8 names of 1 MiB). Eight times, then.
constexpr std::size_t kRoomPerHeaderByte = 8;

// On the archive's default time sampling 0, with exactly one sample.
void writeArchiveProperty(Alembic::Abc::OArchive& archive, const char* key, const char* value,
                          LibraryWriter<Alembic::Abc::OStringProperty>& property) {
    property.make(
        [&] { return Alembic::Abc::OStringProperty(archive.getTop().getProperties(), key); });
    property->set(value);
}

}  // namespace

LibraryArchive::LibraryArchive(std::ostream& stream, std::uint32_t fps) {
    archive_.make([&] {
        return Alembic::Abc::OArchive(
            Alembic::AbcCoreOgawa::WriteArchive()(&stream, Alembic::Abc::MetaData()),
            Alembic::Abc::ErrorHandler::kThrowPolicy);
    });
    // at 1 FPS this equals the built-in default sampling, and the archive
    // hands back index 0 instead of adding a second one
    poseSamplingIndex_ = archive_->addTimeSampling(
        Alembic::AbcCoreAbstract::TimeSampling(1.0 / static_cast<double>(fps), 0.0));
    writeArchiveProperty(*archive_, kWriterKey, kWriterValue, writer_);
    writeArchiveProperty(*archive_, kUnitsKey, kUnitsValue, units_);
}

void LibraryArchive::holdRoomToClose(const std::string& name) {
    roomToClose_.grow(kRoomPerHeaderByte * (name.size() + kHeaderBytesBesideName));
    throwIfMemoryRanOut();
}

void LibraryArchive::release() {
    units_.release();
    writer_.release();
    roomToClose_.giveUp();
    archive_.letGo();
}

}  // namespace qrv
