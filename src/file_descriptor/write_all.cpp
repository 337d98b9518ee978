/*
 * Hands the unwritten rest to pwrite or write until none remains, so a failure may leave a prefix
 * written.
 */
#include "file_descriptor/write_all.h"

#include <unistd.h>

#include <cerrno>

namespace qrv {

int writeAll(int fd, const char* data, std::size_t size, std::optional<off_t> offset) {
    while (size > 0) {
        const ssize_t written =
            offset ? ::pwrite(fd, data, size, *offset) : ::write(fd, data, size);
        if (written < 0) {
            if (errno == EINTR) {
                continue;
            }
            return errno;
        }
        // Without this exit, size would never shrink and the loop could spin forever.
        if (written == 0) {
            return EIO;
        }
        data += written;
        size -= static_cast<std::size_t>(written);
        // pwrite doesn't move the descriptor's position, so the offset advances here.
        if (offset) {
            *offset += written;
        }
    }
    return 0;
}

}  // namespace qrv
