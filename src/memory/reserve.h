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
// The retry may fail too, however small the allocation: jemalloc may need a
// fresh extent and a fresh block for its own bookkeeping at once, and those
// blocks grow with what it manages. A failure thrown there is harmless almost
// everywhere, but not inside the archive library while it creates or releases
// a writer. It builds an object's or a property's writer first and enters it
// in its parent's tables after: a writer released in between fails on the
// missing entry in its destructor. And a writer's destructor allocates as it
// writes the writer's headers. Either way an exception leaves a destructor,
// which ends the process. So memory is also held back for those calls, the
// writer pool (writer_pool.h): inside its scope, an allocation that fails
// again once the first part is spent is served from the pool, which the
// allocator never sees, and the failure is thrown at the next check point (or,
// on the way out, not at all). The pool holds more than any one such call
// asks for.
//
// The archive's own close is another matter: it writes the headers of all the
// top object's children, names included, into one buffer, in a destructor.
// That buffer grows with the cache, past any fixed part, so the archive holds
// back room for it as the children are added (RoomToClose): an export whose
// close would not fit fails at the check point after a child, and the room
// held for the children before is given up for the close.
//
// Under a memory cgroup's limit (a farm's task) the kernel refuses no memory:
// it kills the process that takes too much. There the program keeps a budget
// of its own below the limit (memory/detail/memory_budget.h): the allocator's
// extents and the large arrays are counted as they are committed, and one
// that would overdraw the budget fails the way a mapping fails under an
// address-space limit, so that this same protocol ends the run. Each part of
// the reserve and the room to close hold a share of the budget besides their
// address space, given back with it; and the first part holds more where the
// way to a check point copies long names (holdRoomToRetry).
//
// Rules for the rest of the program:
// - Call installMemoryReserve() first thing in main().
// - Put a check point (throwIfMemoryRanOut) right after every step that
//   allocates much: an allocation that failed and was retried has spent the
//   first part of the reserve, and the run must stop before it needs more.
// - Create and release the archive library's writers (objects, properties,
//   the archive, and the first sample of a mesh, which creates its UV and
//   normal properties) through LibraryWriter (archive/detail/library_writer.h),
//   which opens the writer pool's scope around the call and puts the check
//   point after it: the pool is sized for one such call.
// - Grow the archive's RoomToClose by what its close will write for an
//   object before the object is created, and give the room up right before
//   the archive's last handle goes; and hold the room to retry that creating
//   the object needs.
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
// aligned blocks, and its heap in steps of huge pages, and glibc's malloc
// maps a block of its own once its heap cannot grow. A part holds several of
// each.
inline constexpr std::size_t kMemoryReserveBytes = std::size_t{8} << 20;

// Under a memory cgroup's limit (memory/detail/memory_budget.h) each part also
// holds this much of the memory budget, given back with it. The budget counts
// memory as it is committed, a page at a time, where the address space is
// mapped in blocks of huge pages: the way to a check point and the unwinding
// from there commit far less than they map.
inline constexpr std::size_t kMemoryReserveBudgetBytes = std::size_t{1} << 20;

// Maps both parts and the writer pool (writer_pool.h) and installs the
// new-handler that gives the parts up. Returns false when they cannot be had:
// then not even a failure could be taken safely to its end, and there may be
// no memory left to throw one.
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

    // Holds `addressSpace` and `memory` more; where they cannot be had,
    // memory has run out, and the next check point throws. The room held so
    // far stays.
    void grow(std::size_t addressSpace, std::size_t memory);

    // Gives up all of it; it is not held again.
    void giveUp();

private:
    void* block_ = nullptr;
    std::size_t mapped_ = 0;     // whole pages
    std::size_t unlimited_ = 0;  // found without an address-space limit, whole pages
    std::size_t bytes_ = 0;      // asked for
    std::size_t memory_ = 0;     // of the memory budget
};

// Under a memory cgroup's limit, has the first part of the reserve hold at
// least `memory` of the memory budget from now on: the way from a failed
// allocation to the next check point may take more than the part's size,
// with what the program handles (the archive library copies an object's name
// several times as it creates the object). Where the more cannot be had,
// memory has run out, and the next check point throws. Only while no other
// thread runs.
void holdRoomToRetry(std::size_t memory);

// The bytes that the allocator gives a block of `bytes`, which rounds them up
// to its size classes: a model of a buffer's growth counts these.
std::size_t allocatedBytes(std::size_t bytes);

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
