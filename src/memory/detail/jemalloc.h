// jemalloc's own functions, where jemalloc is the allocator: declared weak,
// so that they are null with the C library's allocator (and with a
// sanitizer's).
#pragma once

#include <cstddef>

extern "C" {

// The control interface.
int mallctl(const char* name, void* oldp, std::size_t* oldlenp, void* newp, std::size_t newlen)
    __attribute__((weak));

// The release of a block whose size is known.
void sdallocx(void* block, std::size_t bytes, int flags) noexcept __attribute__((weak));
}
