#include "failing_malloc.h"

#include <atomic>
#include <cstddef>
#include <limits>

// the C library's own allocator, under the name it exports for replacements
extern "C" void* __libc_malloc(std::size_t bytes);  // NOLINT(bugprone-reserved-identifier)

namespace qrv::testing {

namespace {

constexpr std::uint64_t kNever = std::numeric_limits<std::uint64_t>::max();

// constant-initialised: the dynamic loader may call malloc before any
// constructor has run
std::atomic<std::uint64_t> calls{0};
std::atomic<std::uint64_t> firstFailure{kNever};

}  // namespace

void countAllocations() {
    firstFailure = kNever;
    calls = 0;
}

std::uint64_t allocationsCounted() { return calls; }

void failAllocationAndItsRetry(std::uint64_t index) {
    calls = 0;
    firstFailure = index;
}

}  // namespace qrv::testing

extern "C" void* malloc(std::size_t bytes) {
    using namespace qrv::testing;
    const std::uint64_t call = calls.fetch_add(1, std::memory_order_relaxed);
    const std::uint64_t first = firstFailure.load(std::memory_order_relaxed);
    if (first != kNever && call - first < 2) {
        return nullptr;
    }
    return __libc_malloc(bytes);
}
