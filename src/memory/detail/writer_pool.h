// The writer pool's side for the program's operator new (operator_new.cpp).
#pragma once

#include <cstddef>
#include <cstdint>

#include "memory/reserve.h"

namespace qrv::detail {

// Storage for an allocation that the allocator refused twice: inside a
// WriterPoolScope once the first part of the reserve is spent, from the
// writer pool, aligned to `alignment` (a power of two); nullptr anywhere else,
// before then, or once the pool is used up.
void* takeFromWriterPool(std::size_t bytes, std::size_t alignment) noexcept;

// Where the pool starts once installMemoryReserve() has mapped it, null before:
// written once, before any thread but the main one starts, and read by every
// operator delete.
extern char* writerPoolStart;

// Whether `block` came from the writer pool: such a block never goes back to
// the allocator (the pool is not reused, since the export ends at the next
// check point). Before the pool is mapped, nothing but null is below its size.
inline bool isFromWriterPool(const void* block) noexcept {
    return reinterpret_cast<std::uintptr_t>(block) -
               reinterpret_cast<std::uintptr_t>(writerPoolStart) <
           kWriterPoolBytes;
}

}  // namespace qrv::detail
