// The program's memory policy, in one place: everything that knows about the
// allocator. Running out of memory is a failure like any other (one line,
// status 1, a closed archive), large arrays live on huge pages, and the
// allocator's configuration is fixed at build time.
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
// fresh extent and a fresh block for its own bookkeeping at once (2.5 MiB and
// 6 MiB were measured for one 80-byte block, where the new extent fell into a
// gigabyte of address space that its radix tree did not cover yet), and those
// blocks grow with what it manages. A failure thrown there is harmless almost
// everywhere, but not inside the archive library while it creates or releases
// a writer. It builds an object's or a property's writer first and enters it
// in its parent's tables after: a writer released in between fails on the
// missing entry in its destructor. And a writer's destructor allocates as it
// writes the writer's headers. Either way an exception leaves a destructor,
// which ends the process. So memory is also held back for those calls, the
// writer pool: inside a WriterPoolScope, an allocation that fails again once
// the first part is spent is served from the pool, which the allocator never
// sees, and the failure is thrown at the next check point (or, on the way out,
// not at all). The pool holds more than any one such call asks for.
//
// Rules for the rest of the program:
// - Call installMemoryReserve() first thing in main().
// - Put a check point (throwIfMemoryRanOut) right after every step that
//   allocates much or creates archive-library objects (whose release
//   allocates in turn): an allocation that failed and was retried has spent
//   the first part of the reserve, and the run must stop before it needs more.
// - Call the archive library where it creates writers (objects, properties,
//   and the first sample of a mesh, which creates its UV and normal
//   properties) or releases them (the last handle on an object, a property
//   or the archive goes) inside a WriterPoolScope, and put a check point
//   right after each such call: the pool is sized for one.
// - A new thread runs setUpThreadAllocator() before anything else, and is
//   started inside runWithRoomFromReserve.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <new>
#include <type_traits>
#include <utility>
#include <vector>

namespace qrv {

// The size of each part of the reserve. Unwinding an export and closing its
// archive allocates little more than it frees (the archive drops its table of
// written samples before it writes its last headers), but the allocator may
// need fresh mappings for it: jemalloc maps its bookkeeping in huge-page-
// aligned blocks of 2 MiB and more, and its heap in growing steps of
// megabytes, and glibc's malloc maps at least 1 MiB once its heap cannot grow.
inline constexpr std::size_t kMemoryReserveBytes = std::size_t{8} << 20;

// The writer pool. The largest call that creates a writer adds the 65,537th
// name property to a mesh with 100,000 groups: the parent's header, hash and
// child tables double at once, to 2, 2 and 1 MiB (5.0 MiB in 14 blocks,
// measured; the face set before it takes 4.0 MiB). A release allocates as it
// frees, one object after another (releasing a mesh with 100,000 face sets
// allocates 444 MB in 6 million blocks), and what the objects before gave
// back serves it: the pool is not sized for a whole release.
inline constexpr std::size_t kWriterPoolBytes = std::size_t{8} << 20;

// Maps both parts and the writer pool and installs the new-handler that gives
// the parts up. Returns false when they cannot be had: then not even a failure
// could be taken safely to its end, and there may be no memory left to throw
// one.
bool installMemoryReserve();

// Whether an allocation has failed since the reserve was installed, whether
// or not its retry succeeded.
bool memoryRanOut();

// A check point: once an allocation has failed, gives up what is left of the
// reserve and throws std::bad_alloc.
void throwIfMemoryRanOut();

// The span of a call into the archive library that creates or releases
// writers, on this thread: an allocation that fails again once the first part
// of the reserve is spent is served from the writer pool instead of throwing,
// until the pool is used up. (The program's operator new does this; builds
// with a sanitizer's allocator keep the standard one.)
class WriterPoolScope {
public:
    WriterPoolScope();
    ~WriterPoolScope();
    WriterPoolScope(const WriterPoolScope&) = delete;
    WriterPoolScope& operator=(const WriterPoolScope&) = delete;
};

// Runs `work` with the first half of the reserve given up, so that it has
// that much room however much the run has taken, then holds the half back
// again; where it cannot be had back, memory has run out, and the next check
// point throws. For allocations that have no way to fail: jemalloc sets up a
// new thread's state at the thread's first allocation, and where it finds no
// room for it, the thread crashes later instead.
void runWithRoomFromReserve(const std::function<void()>& work);

// The allocator set-up of a thread other than the main one, run first thing
// in it: its first allocation is made here, where room was made for it, and
// jemalloc's per-thread cache is turned off. Where memory ran out while such a
// thread worked, the cache's upkeep crashed the thread at its next
// allocation; a thread that allocates a few arrays per mesh gains nothing
// from a cache.
void setUpThreadAllocator();

// Throws std::bad_alloc when `bytes` of address space could not be mapped
// now: for a library that maps a whole file and reports a refused mapping as
// an unreadable file.
void throwIfNoRoomToMap(std::size_t bytes);

// Arrays of kLargeArrayBytes and more get a mapping of their own, placed on a
// 2 MiB boundary, rounded up to whole 2 MiB pages and marked for transparent
// huge pages before anything touches it: their first touch then costs one
// page fault for every 2 MiB instead of one for every 4 KiB, and the passes
// over them miss the TLB far less often. Where the kernel gives no huge pages
// the mapping works as any other. Sanitizer builds keep every array in the
// allocator that watches it.
#if defined(__SANITIZE_ADDRESS__)
inline constexpr bool kLargeArraysMapped = false;
#else
inline constexpr bool kLargeArraysMapped = true;
#endif
inline constexpr std::size_t kLargeArrayBytes = std::size_t{2} << 20;

// Fail as operator new does: a mapping that the system refuses calls the
// new-handler, which may make room, and is tried again; without a handler
// std::bad_alloc is thrown.
void* allocateLargeArray(std::size_t bytes);
void releaseLargeArray(void* data, std::size_t bytes) noexcept;

// Allocates without value-initialising: storage is filled by one bulk read or
// one pass right after, so zeroing it first would only touch every page twice,
// and a damaged count that passed its limit costs no resident memory until
// bytes actually arrive.
template <class T>
struct UninitializedAllocator : std::allocator<T> {
    template <class U>
    struct rebind {
        using other = UninitializedAllocator<U>;
    };
    UninitializedAllocator() = default;
    template <class U>
    UninitializedAllocator(const UninitializedAllocator<U>& /*other*/) noexcept {}

    // the vector has checked n against max_size(): n * sizeof(T) fits
    T* allocate(std::size_t n) {
        if (isLarge(n)) {
            return static_cast<T*>(allocateLargeArray(n * sizeof(T)));
        }
        return std::allocator<T>::allocate(n);
    }
    void deallocate(T* p, std::size_t n) noexcept {
        if (isLarge(n)) {
            releaseLargeArray(p, n * sizeof(T));
            return;
        }
        std::allocator<T>::deallocate(p, n);
    }
    static bool isLarge(std::size_t n) {
        return kLargeArraysMapped && n >= kLargeArrayBytes / sizeof(T);
    }

    template <class U>
    void construct(U* p) noexcept(std::is_nothrow_default_constructible_v<U>) {
        ::new (static_cast<void*>(p)) U;
    }
    template <class U, class... Args>
    void construct(U* p, Args&&... args) {
        ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
    }
};

// Storage for mesh data: sized once and filled by one bulk read or one pass,
// never zeroed first.
template <class T>
using Array = std::vector<T, UninitializedAllocator<T>>;

}  // namespace qrv
