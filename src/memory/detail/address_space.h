// Address space held without memory behind it: mapped with no access and no
// swap reserved, never touched. It counts against an address-space limit
// (RLIMIT_AS) and nothing else, and given up it serves any later mapping, the
// allocator's included.
#pragma once

#include <cstddef>

namespace qrv::detail {

// `bytes` of address space held until releaseAddressSpace, or null where they
// cannot be had now.
void* holdAddressSpace(std::size_t bytes) noexcept;
void releaseAddressSpace(void* block, std::size_t bytes) noexcept;

// Whether an address-space limit (RLIMIT_AS) applies now.
bool addressSpaceIsLimited() noexcept;

// Whether `bytes` of address space could be had now.
bool roomToMap(std::size_t bytes) noexcept;

}  // namespace qrv::detail
