// Running out of memory is a failure like any other: "std::bad_alloc" on one
// line, status 1, a closed archive. What each piece of the memory wing
// guards against, and how: doc/memory.md ("The memory wing").
//
// Rules for the rest of the program:
// - Call installMemoryReserve() first thing in main().
// - Memory that ran out ends the run at the next check point
//   (throwIfMemoryRanOut), and the calls that allocate hold them: every Array
//   allocation (memory/array.h); in the archive stage, every writer made or
//   let go and every value written through LibraryWriter
//   (archive/detail/library_writer.h), the output file's creation, and
//   RoomToClose::grow. A step that allocates much in some other way ends
//   with a check point of its own.
// - Grow the archive's RoomToClose by what its close will write for an
//   object before the object is created, and give the room up right before
//   the archive's last handle goes; and hold the room to retry that creating
//   the object needs.
// - Start a thread through startThread, and have it run
//   setUpThreadAllocator() before anything else (memory/thread_allocator.h):
//   JobThread does both.
#pragma once

#include <cstddef>
#include <functional>

namespace qrv {

// The address space of each of the reserve's two parts: several of the
// allocator's fresh mappings (huge-page-aligned blocks of its bookkeeping,
// steps of its heap), which unwinding and closing may need.
inline constexpr std::size_t kMemoryReserveBytes = std::size_t{8} << 20;

// What each part also holds of the memory budget under a memory cgroup's
// limit: the budget counts pages as they are committed, far fewer than the
// address space mapped.
inline constexpr std::size_t kMemoryReserveBudgetBytes = std::size_t{1} << 20;

// Sets up the memory budget where a memory cgroup's limit applies, maps both
// parts and the writer pool (writer_pool.h), and installs the new-handler
// that gives the parts up: the first failed allocation the first part, and
// is retried; a second one before a check point the second part, and throws.
// False when they cannot be had: not even a failure could then be taken
// safely to its end.
bool installMemoryReserve();

// Whether an allocation has failed since the reserve was installed, whether
// or not its retry succeeded.
bool memoryRanOut();

// A check point: once an allocation has failed, gives up what is left of the
// reserve and throws std::bad_alloc.
void throwIfMemoryRanOut();

// Room held back for closing an archive, grown as its objects are added and
// given up when it closes (or when this goes): address space, and under a
// memory cgroup's limit a share of the memory budget.
class RoomToClose {
public:
    RoomToClose() = default;
    ~RoomToClose() { giveUp(); }
    RoomToClose(const RoomToClose&) = delete;
    RoomToClose& operator=(const RoomToClose&) = delete;

    // A check point; then holds `addressSpace` and `memory` more, and the
    // check point again: where they cannot be had, memory has run out, and
    // it throws. The room held so far stays.
    void grow(std::size_t addressSpace, std::size_t memory);

    // Gives up all of it; it is not held again.
    void giveUp();

private:
    // false where the more cannot be had
    bool holdMore(std::size_t addressSpace, std::size_t memory);

    void* block_ = nullptr;
    std::size_t mapped_ = 0;     // whole pages
    std::size_t unlimited_ = 0;  // found without an address-space limit, whole pages
    std::size_t bytes_ = 0;      // asked for
    std::size_t memory_ = 0;     // of the memory budget
};

// Under a memory cgroup's limit, has the first part of the reserve hold at
// least `memory` of the memory budget from now on, for a way to the next
// check point that takes more (creating an object copies its name several
// times). Where the more cannot be had, memory has run out, and the next
// check point throws. Only while no other thread runs.
void holdRoomToRetry(std::size_t memory);

// The bytes that the allocator gives a block of `bytes`, which rounds them up
// to its size classes: a model of a buffer's growth counts these.
std::size_t allocatedBytes(std::size_t bytes);

// Runs `work` with the first part of the reserve given up, then holds it back
// again; where it cannot be had back, memory has run out, and the next check
// point throws. For allocations that have no way to fail (startThread).
void runWithRoomFromReserve(const std::function<void()>& work);

// Throws std::bad_alloc when `bytes` of address space could not be mapped
// now: for a library that maps a whole file and reports a refused mapping as
// an unreadable file.
void throwIfNoRoomToMap(std::size_t bytes);

}  // namespace qrv
