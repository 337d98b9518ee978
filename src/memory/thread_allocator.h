// The allocator's set-up of a thread other than the main one.
#pragma once

namespace qrv {

// Run first thing in a new thread, which is started inside
// runWithRoomFromReserve (memory/reserve.h): its first allocation is made
// here, where room was made for it, and jemalloc's per-thread cache is turned
// off. Where memory ran out while such a thread worked, the cache's upkeep
// crashed the thread at its next allocation; a thread that allocates nothing
// as it works gains nothing from a cache.
void setUpThreadAllocator();

}  // namespace qrv
