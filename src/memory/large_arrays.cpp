#include <sys/mman.h>

#include <cstdint>
#include <new>

#include "memory/memory.h"

namespace qrv {

namespace {

std::size_t roundUpToLargePage(std::size_t bytes) {
    return (bytes + kLargeArrayBytes - 1) & ~(kLargeArrayBytes - 1);
}

}  // namespace

void* allocateLargeArray(std::size_t bytes) {
    // one huge page more than needed, then the slack before the first 2 MiB
    // boundary and after the rounded length goes back
    const std::size_t length = roundUpToLargePage(bytes);
    void* raw = MAP_FAILED;
    while ((raw = ::mmap(nullptr, length + kLargeArrayBytes, PROT_READ | PROT_WRITE,
                         MAP_PRIVATE | MAP_ANONYMOUS, -1, 0)) == MAP_FAILED) {
        const std::new_handler handler = std::get_new_handler();
        if (handler == nullptr) {
            throw std::bad_alloc();
        }
        handler();
    }
    const auto base = reinterpret_cast<std::uintptr_t>(raw);
    const std::uintptr_t start = roundUpToLargePage(base);
    if (start != base) {
        ::munmap(raw, start - base);
    }
    ::munmap(reinterpret_cast<void*>(start + length), base + kLargeArrayBytes - start);
    // advice only: without transparent huge pages it fails, and nothing changes
    ::madvise(reinterpret_cast<void*>(start), length, MADV_HUGEPAGE);
    return reinterpret_cast<void*>(start);
}

void releaseLargeArray(void* data, std::size_t bytes) noexcept {
    ::munmap(data, roundUpToLargePage(bytes));
}

}  // namespace qrv
