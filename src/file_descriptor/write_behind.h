// Writes to a file whose pages must not pile up in memory before the disk has
// them.
#pragma once

#include <sys/types.h>

#include <array>
#include <cstddef>

namespace qrv {

// Writes as writeAll does at an offset (file_descriptor/write_all.h), and has
// the system write the bytes out to the disk as they go, in pieces of
// kPieceBytes: each piece is sent to the disk as soon as it is written, and
// once kPiecesInFlight are on their way the oldest is waited for. So at most
// kPiecesInFlight pieces' pages (2 MiB) are not yet on the disk. Under a
// memory cgroup's limit the pages of a file written are charged to the
// cgroup, and one that the disk does not have yet cannot be reclaimed: where
// cgroup v1 finds its limit reached with such pages, it kills the process
// instead of holding back its writes.
class WriteBehind {
public:
    static constexpr std::size_t kPieceBytes = std::size_t{1} << 20;
    static constexpr std::size_t kPiecesInFlight = 2;

    // Returns 0, or the errno of the write that failed.
    int write(int fd, const char* data, std::size_t size, off_t offset);

private:
    struct Piece {
        off_t offset = 0;
        off_t bytes = 0;  // 0: none
    };
    // the pieces sent to the disk and not yet waited for, the oldest at next_
    std::array<Piece, kPiecesInFlight> inFlight_{};
    std::size_t next_ = 0;
};

}  // namespace qrv
