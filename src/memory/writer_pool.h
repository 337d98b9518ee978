// The writer pool: memory held back for the archive library's calls that
// create or release writers (see reserve.h for why). Only the archive stage's
// handle on library writers (archive/detail/library_writer.h) opens its scope,
// and scripts/check-boundaries.sh holds every other file to that; the program's
// operator new (operator_new.cpp) serves allocations from it.
#pragma once

#include <cstddef>
#include <cstdint>

namespace qrv {

// The writer pool's size. The largest call that creates a writer adds a name
// property to a mesh whose header, hash and child tables double at once; a
// release allocates as it frees, one object after another, and what the
// objects before gave back serves it: the pool is not sized for a whole
// release (doc/memory.md gives the measured sizes).
inline constexpr std::size_t kWriterPoolBytes = std::size_t{8} << 20;

// The span of a call into the archive library that creates or releases
// writers, on this thread: an allocation that fails again once the first part
// of the reserve is spent is served from the writer pool instead of throwing,
// until the pool is used up. (The program's operator new does this; builds
// with a sanitizer's allocator keep the standard one.)
class WriterPoolScope {
public:
    WriterPoolScope();
    ~WriterPoolScope();
    WriterPoolScope(const WriterPoolScope&) = delete;
    WriterPoolScope& operator=(const WriterPoolScope&) = delete;
};

namespace detail {

// Maps the pool; false where it cannot be had (installMemoryReserve).
bool mapWriterPool() noexcept;

// Storage for an allocation that the allocator refused twice: inside a
// WriterPoolScope once the first part of the reserve is spent, from the
// writer pool, aligned to `alignment` (a power of two); nullptr anywhere else,
// before then, or once the pool is used up.
void* takeFromWriterPool(std::size_t bytes, std::size_t alignment) noexcept;

// Where the pool starts once it is mapped, null before: written once, before
// any thread but the main one starts, and read by every operator delete.
extern char* writerPoolStart;

// Whether `block` came from the writer pool: such a block never goes back to
// the allocator (the pool is not reused, since the export ends at the next
// check point). Before the pool is mapped, nothing but null is below its size.
inline bool isFromWriterPool(const void* block) noexcept {
    return reinterpret_cast<std::uintptr_t>(block) -
               reinterpret_cast<std::uintptr_t>(writerPoolStart) <
           kWriterPoolBytes;
}

}  // namespace detail

}  // namespace qrv
