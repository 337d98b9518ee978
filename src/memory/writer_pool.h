// The writer pool: memory held back for the archive library's calls that
// create or release writers, which take no failure (doc/memory.md, "The
// memory wing"). Only the archive stage's handle on library writers
// (archive/detail/library_writer.h) opens its scope, which
// scripts/check-boundaries.sh holds every other file to; the program's
// operator new (operator_new.cpp) serves from it once memory has run out.
#pragma once

#include <cstddef>
#include <cstdint>

namespace qrv {

// More than the largest call that creates a writer takes (doc/memory.md
// gives the measured sizes); a release is served by what it frees.
inline constexpr std::size_t kWriterPoolBytes = std::size_t{8} << 20;

// The span of a call into the archive library that creates or releases
// writers, on this thread: there an allocation that fails once memory has run
// out is served from the pool instead of throwing, until the pool is used up
// (not in builds with a sanitizer's allocator, which keep the standard
// operator new).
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

// Storage from the pool, aligned to `alignment` (a power of two), inside a
// WriterPoolScope; nullptr outside one or once the pool is used up. The
// caller asks only once memory has run out.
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
