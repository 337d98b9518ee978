#include "file_descriptor/write_behind.h"

#include <fcntl.h>

#include <algorithm>

#include "file_descriptor/write_all.h"

namespace qrv {

int WriteBehind::write(int fd, const char* data, std::size_t size, off_t offset) {
    while (size > 0) {
        const std::size_t piece = std::min(size, kPieceBytes);
        if (const int error = writeAll(fd, data, piece, offset); error != 0) {
            return error;
        }
        // advice to the system: where it cannot write back (a file system
        // without write-back, such as tmpfs, or a device) the bytes are
        // written all the same
        Piece& oldest = inFlight_[next_];
        if (oldest.bytes > 0) {
            static_cast<void>(::sync_file_range(
                fd, oldest.offset, oldest.bytes,
                SYNC_FILE_RANGE_WAIT_BEFORE | SYNC_FILE_RANGE_WRITE | SYNC_FILE_RANGE_WAIT_AFTER));
        }
        static_cast<void>(
            ::sync_file_range(fd, offset, static_cast<off_t>(piece), SYNC_FILE_RANGE_WRITE));
        oldest = Piece{offset, static_cast<off_t>(piece)};
        next_ = (next_ + 1) % kPiecesInFlight;
        data += piece;
        size -= piece;
        offset += static_cast<off_t>(piece);
    }
    return 0;
}

}  // namespace qrv
