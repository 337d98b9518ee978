// Failed allocations on purpose, in the test program that links
// failing_malloc.cpp: it replaces malloc for the whole process (the C++
// runtime's and the archive library's operator new end there too) and hands
// every call on to the C library's allocator, but the ones it is told to fail.
#pragma once

#include <cstdint>

namespace qrv::testing {

// Counts the calls of malloc from now on.
void countAllocations();
std::uint64_t allocationsCounted();

// Makes the call of malloc `index` calls from now on (0: the next one) fail,
// and the call right after it: the retry of operator new once the
// new-handler has given up the first part of the reserve. That is where an
// allocator that needs more than the room given up (a fresh extent and a
// fresh block of its bookkeeping) fails a second time.
void failAllocationAndItsRetry(std::uint64_t index);

}  // namespace qrv::testing
