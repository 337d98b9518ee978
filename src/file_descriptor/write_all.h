// The one write loop of the program, for the archive file and for standard
// output alike.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <optional>

namespace qrv {

// Writes all `size` bytes to descriptor `fd`: at `offset` when one is given,
// else at the descriptor's own position. Partial writes are continued and
// interrupted ones retried. Returns 0, or the errno of the write that failed
// (EIO for one that wrote nothing).
int writeAll(int fd, const char* data, std::size_t size,
             std::optional<off_t> offset = std::nullopt);

}  // namespace qrv
