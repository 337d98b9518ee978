// A thread other than the main one, as the allocator needs it: started
// through startThread, and running setUpThreadAllocator() before anything
// else.
#pragma once

#include <functional>

namespace qrv {

// Runs `start`, which starts a thread and returns once the thread has run
// setUpThreadAllocator(), with room from the reserve (runWithRoomFromReserve,
// memory/reserve.h): jemalloc sets up a thread's state at its first
// allocation, which has no way to fail.
void startThread(const std::function<void()>& start);

// Run first thing in a new thread: makes the thread's first allocation, and
// turns jemalloc's per-thread cache off (its upkeep crashed a thread at its
// next allocation once memory had run out).
void setUpThreadAllocator();

}  // namespace qrv
