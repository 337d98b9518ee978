// The allocator's set-up of a thread other than the main one.
#pragma once

namespace qrv {

// Run first thing in a new thread, which is started inside
// runWithRoomFromReserve (memory/reserve.h): makes the thread's first
// allocation there, and turns jemalloc's per-thread cache off (its upkeep
// crashed a thread at its next allocation once memory had run out).
void setUpThreadAllocator();

}  // namespace qrv
