// Running out of memory is a failure like any other: one line, status 1, a
// closed archive. (The rest of the memory policy: memory/array.h for the
// storage of mesh data, memory/thread_allocator.h for a new thread, and the
// allocator's configuration, fixed at build time, in jemalloc_options.cpp.)
//
// The archive library allocates in its destructors, and they run while a
// failure unwinds: an allocation that failed there would end the process. So
// address space is held back from the start, in two parts. The first
// allocation that fails gives up the first part and is retried, and the run
// goes on to its next check point. There the failure is thrown, and the second
// part is given up: the destructors that close the archive on the way out use
// room of their own, however much of the first part the way to the check point
// took.
//
// Rules for the rest of the program:
// - Call installMemoryReserve() first thing in main().
// - Put a check point (throwIfMemoryRanOut) right after every step that
//   allocates much or creates archive-library objects (whose release
//   allocates in turn): an allocation that failed and was retried has spent
//   the first part of the reserve, and the run must stop before it needs more.
// - A new thread is started inside runWithRoomFromReserve and runs
//   setUpThreadAllocator() (memory/thread_allocator.h) before anything else.
#pragma once

#include <cstddef>
#include <functional>

namespace qrv {

// The size of each part of the reserve. Unwinding an export and closing its
// archive allocates little more than it frees (the archive drops its table of
// written samples before it writes its last headers), but the allocator may
// need fresh mappings for it: jemalloc maps its bookkeeping in huge-page-
// aligned blocks of 2 MiB and more, and its heap in growing steps of
// megabytes, and glibc's malloc maps at least 1 MiB once its heap cannot grow.
inline constexpr std::size_t kMemoryReserveBytes = std::size_t{8} << 20;

// Maps both parts and installs the new-handler that gives them up. Returns
// false when they cannot be had: then not even a failure could be taken
// safely to its end, and there may be no memory left to throw one.
bool installMemoryReserve();

// Whether an allocation has failed since the reserve was installed, whether
// or not its retry succeeded.
bool memoryRanOut();

// A check point: once an allocation has failed, gives up what is left of the
// reserve and throws std::bad_alloc.
void throwIfMemoryRanOut();

// Runs `work` with the first half of the reserve given up, so that it has
// that much room however much the run has taken, then holds the half back
// again; where it cannot be had back, memory has run out, and the next check
// point throws. For allocations that have no way to fail: jemalloc sets up a
// new thread's state at the thread's first allocation, and where it finds no
// room for it, the thread crashes later instead.
void runWithRoomFromReserve(const std::function<void()>& work);

// Throws std::bad_alloc when `bytes` of address space could not be mapped
// now: for a library that maps a whole file and reports a refused mapping as
// an unreadable file.
void throwIfNoRoomToMap(std::size_t bytes);

}  // namespace qrv
