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

// The size of the block that an allocation of `bytes` gets: its size class.
std::size_t nallocx(std::size_t bytes, int flags) noexcept __attribute__((weak));
}

namespace qrv::detail {

// The functions through which an arena of jemalloc maps, commits and returns
// memory (its extent_hooks_t, whose layout is jemalloc's interface), read and
// set through mallctl's "arena.<i>.extent_hooks". A bool return is true
// where the call failed.
struct ExtentHooks {
    void* (*alloc)(ExtentHooks* hooks, void* address, std::size_t bytes, std::size_t alignment,
                   bool* zeroed, bool* committed, unsigned arena);
    bool (*dalloc)(ExtentHooks* hooks, void* address, std::size_t bytes, bool committed,
                   unsigned arena);
    void (*destroy)(ExtentHooks* hooks, void* address, std::size_t bytes, bool committed,
                    unsigned arena);
    bool (*commit)(ExtentHooks* hooks, void* address, std::size_t bytes, std::size_t offset,
                   std::size_t length, unsigned arena);
    bool (*decommit)(ExtentHooks* hooks, void* address, std::size_t bytes, std::size_t offset,
                     std::size_t length, unsigned arena);
    bool (*purgeLazy)(ExtentHooks* hooks, void* address, std::size_t bytes, std::size_t offset,
                      std::size_t length, unsigned arena);
    bool (*purgeForced)(ExtentHooks* hooks, void* address, std::size_t bytes, std::size_t offset,
                        std::size_t length, unsigned arena);
    bool (*split)(ExtentHooks* hooks, void* address, std::size_t bytes, std::size_t first,
                  std::size_t second, bool committed, unsigned arena);
    bool (*merge)(ExtentHooks* hooks, void* first, std::size_t firstBytes, void* second,
                  std::size_t secondBytes, bool committed, unsigned arena);
};

}  // namespace qrv::detail
