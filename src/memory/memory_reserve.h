// Running out of memory as a failure like any other. The archive library
// allocates in its destructors, and they run while a failure unwinds: an
// allocation that failed there would end the process. So address space is
// held back from the start. The first allocation that fails gives it up and
// is retried, the run goes on to its next check point and fails there with
// std::bad_alloc, and the destructors that close the archive on the way out
// use the room that the reserve left.
#pragma once

#include <cstddef>

namespace qrv {

// The reserve. Unwinding an export and closing its archive allocates little
// more than it frees (the archive drops its table of written samples before
// it writes its last headers), but the allocator may need fresh mappings for
// it: jemalloc maps its bookkeeping in huge-page-aligned blocks of 2 MiB and
// more, and glibc's malloc maps at least 1 MiB once its heap cannot grow.
inline constexpr std::size_t kMemoryReserveBytes = std::size_t{8} << 20;

// Maps the reserve and installs the new-handler that gives it up. Returns
// false when the reserve cannot be had: then not even a failure could be
// taken safely to its end, and there may be no memory left to throw one.
bool installMemoryReserve();

// Whether an allocation has failed since the reserve was installed, whether
// or not its retry succeeded.
bool memoryRanOut();

// A check point: throws std::bad_alloc once an allocation has failed.
void throwIfMemoryRanOut();

}  // namespace qrv
