#include "archive/detail/library_archive.h"

#include <algorithm>
#include <cstddef>
#include <ostream>
#include <string>

#include <Alembic/AbcCoreOgawa/All.h>

#include "memory/memory_limit.h"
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
// headers' bytes (two names of 1 MiB), and jemalloc's bookkeeping of the new
// mappings takes a block of megabytes more. Eight times, then (doc/memory.md
// has what was measured).
constexpr std::size_t kRoomPerHeaderByte = 8;

// Creating a child of the top object copies its name over and over (the
// object's header, its full name, its parent's table of children, arguments
// on the way), some seven times its bytes (doc/memory.md). Under a memory
// cgroup's limit the way from a failed allocation to the next check point
// must have that much room.
constexpr std::size_t kRoomToCreatePerNameByte = 8;

// The hashes after the last header: of the top object's data and of its
// children.
constexpr std::size_t kHashBytes = 32;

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

// Memory counts only under a memory cgroup's limit, where the allocator
// commits the pages of each block as it hands it out and gives those of freed
// blocks back when asked to: so what the buffer's growth holds at once is what
// its close needs, the block being filled and the one copied into it.
void LibraryArchive::holdRoomToClose(const std::string& name) {
    std::size_t memory = 0;
    if (underMemoryLimit()) {
        const std::size_t held = headers_.peakBytes();
        headers_.appendHeader(name.size());
        memory = headers_.peakBytes() - held;
        holdRoomToRetry(kRoomToCreatePerNameByte * name.size());
    }
    roomToClose_.grow(kRoomPerHeaderByte * (name.size() + kHeaderBytesBesideName), memory);
}

// The growth of std::vector in libstdc++: a push_back into a full vector
// doubles it, an insert that does not fit grows it by the larger of its size
// and the bytes inserted.
void LibraryArchive::HeaderBuffer::appendHeader(std::size_t nameBytes) {
    for (int i = 0; i < 4; ++i) {
        pushBack();  // the name's length
    }
    insert(nameBytes);
    pushBack();  // the metadata's index
}

std::size_t LibraryArchive::HeaderBuffer::peakBytes() const {
    HeaderBuffer closed = *this;
    for (std::size_t left = kHashBytes; left > 0;) {
        closed.pushBack();  // one at a time, as the library pushes them
        const std::size_t more = std::min(left - 1, closed.capacity_ - closed.size_);
        closed.size_ += more;
        left -= 1 + more;
    }
    return closed.peak_;
}

void LibraryArchive::HeaderBuffer::pushBack() {
    if (size_ == capacity_) {
        reallocate(size_ == 0 ? 1 : 2 * size_);
    }
    ++size_;
}

void LibraryArchive::HeaderBuffer::insert(std::size_t bytes) {
    if (size_ + bytes > capacity_) {
        reallocate(size_ + std::max(size_, bytes));
    }
    size_ += bytes;
}

void LibraryArchive::HeaderBuffer::reallocate(std::size_t capacity) {
    peak_ = std::max(peak_, allocatedBytes(capacity_) + allocatedBytes(capacity));
    capacity_ = capacity;
}

void LibraryArchive::release() {
    units_.release();
    writer_.release();
    roomToClose_.giveUp();
    archive_.letGo();
}

}  // namespace qrv
