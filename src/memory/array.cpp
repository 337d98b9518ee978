#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>

#include "memory/array.h"
#include "memory/detail/memory_budget.h"
#include "memory/detail/retry.h"

namespace qrv {

namespace {

std::size_t roundUpToLargePage(std::size_t bytes) {
    return (bytes + kLargeArrayBytes - 1) & ~(kLargeArrayBytes - 1);
}

// What an array costs under a memory limit, where there are no huge pages
// (memory/detail/memory_budget.h): the pages its bytes are filled into.
std::size_t committedBytes(std::size_t bytes) {
    const auto page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
    return (bytes + page - 1) & ~(page - 1);
}

}  // namespace

void* allocateLargeArray(std::size_t bytes) {
    // one huge page more than needed, then the slack before the first 2 MiB
    // boundary and after the rounded length goes back
    const std::size_t length = roundUpToLargePage(bytes);
    const std::size_t committed = committedBytes(bytes);
    const auto tryMap = [length, committed]() -> char* {
        if (!detail::takeFromMemoryBudget(committed)) {
            return nullptr;
        }
        void* const raw = ::mmap(nullptr, length + kLargeArrayBytes, PROT_READ | PROT_WRITE,
                                 MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (raw == MAP_FAILED) {
            detail::giveBackToMemoryBudget(committed);
            return nullptr;
        }
        return static_cast<char*>(raw);
    };
    char* base = tryMap();
    if (base == nullptr) {
        base = detail::retryAfterFailure(tryMap);
    }
    const std::size_t slack = roundUpToLargePage(reinterpret_cast<std::uintptr_t>(base)) -
                              reinterpret_cast<std::uintptr_t>(base);
    char* const start = base + slack;
    if (slack != 0) {
        ::munmap(base, slack);
    }
    ::munmap(start + length, kLargeArrayBytes - slack);
    // advice only: without transparent huge pages it fails, and nothing changes
    ::madvise(start, length, MADV_HUGEPAGE);
    return start;
}

void releaseLargeArray(void* data, std::size_t bytes) noexcept {
    ::munmap(data, roundUpToLargePage(bytes));
    detail::giveBackToMemoryBudget(committedBytes(bytes));
}

}  // namespace qrv
