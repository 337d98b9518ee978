// The archive library's side of an output archive: the archive itself, the
// uniform frame-rate time sampling of the mesh samples, and the two
// archive-level string properties on the top object.
#pragma once

#include <cstddef>
#include <cstdint>
#include <iosfwd>
#include <string>

#include <Alembic/Abc/All.h>

#include "archive/archive_properties.h"
#include "archive/detail/library_writer.h"
#include "memory/reserve.h"

namespace qrv {

class LibraryArchive {
public:
    // An Ogawa archive written to `stream`; the sampling of 1/fps seconds per
    // sample starting at 0 is registered and the two properties are written.
    LibraryArchive(std::ostream& stream, std::uint32_t fps);
    // Lets go of what release() does, in the same order, without a check
    // point: on the way out of a failure.
    ~LibraryArchive() = default;
    LibraryArchive(const LibraryArchive&) = delete;
    LibraryArchive& operator=(const LibraryArchive&) = delete;

    // Where the mesh objects go.
    Alembic::Abc::OObject top() { return archive_->getTop(); }
    // The frame-rate sampling that every mesh uses: 0 at 1 FPS, where it is
    // the archive's built-in default, 1 otherwise.
    std::uint32_t poseSamplingIndex() const { return poseSamplingIndex_; }

    // Holds back the room that closing the archive needs for one more child
    // of the top object, named `name` (RoomToClose::grow, with its check
    // points).
    void holdRoomToClose(const std::string& name);

    // Releases "qrv_units", "qrv_writer" (the first release starts at a
    // check point), then the archive, whose release writes the archive's last
    // bytes, with the room held for that given up first. Every object under
    // the archive must have been released before.
    void release();

private:
    // The library's buffer of the top object's child headers, which closing
    // the archive fills: one std::vector of bytes that each child's header is
    // appended to (its name's length, the name, the index of its metadata),
    // then 32 bytes of hashes. Followed as it will grow, for the memory its
    // growth holds at once.
    class HeaderBuffer {
    public:
        void appendHeader(std::size_t nameBytes);
        // The most memory the buffer holds at once, up to the hashes after
        // the last header.
        std::size_t peakBytes() const;

    private:
        void pushBack();
        void insert(std::size_t bytes);
        void reallocate(std::size_t capacity);

        std::size_t size_ = 0;
        std::size_t capacity_ = 0;
        std::size_t peak_ = 0;
    };

    // let go of last to first, as release() does
    LibraryWriter<Alembic::Abc::OArchive> archive_;
    RoomToClose roomToClose_;
    HeaderBuffer headers_;
    std::uint32_t poseSamplingIndex_ = 0;
    LibraryWriter<Alembic::Abc::OStringProperty> writer_;
    LibraryWriter<Alembic::Abc::OStringProperty> units_;
};

}  // namespace qrv
