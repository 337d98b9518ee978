/*
 * Reserves address space with inaccessible mappings, and tests for room by making one and dropping
 * it at once.
 */
#include "memory/detail/address_space.h"

#include <sys/mman.h>
#include <sys/resource.h>

namespace qrv::detail {

void* holdAddressSpace(std::size_t bytes) noexcept {
    void* const block =
        ::mmap(nullptr, bytes, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    return block == MAP_FAILED ? nullptr : block;
}

void releaseAddressSpace(void* block, std::size_t bytes) noexcept { ::munmap(block, bytes); }

bool addressSpaceIsLimited() noexcept {
    rlimit limit{};
    // The soft limit is the one enforced; a failed query counts as unlimited.
    return ::getrlimit(RLIMIT_AS, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY;
}

bool roomToMap(std::size_t bytes) noexcept {
    void* const probe = holdAddressSpace(bytes);
    if (probe == nullptr) {
        return false;
    }
    // Nothing stays reserved, so a later mapping can still fail.
    releaseAddressSpace(probe, bytes);
    return true;
}

}  // namespace qrv::detail
