// Storage for mesh data: arrays sized once and filled by one bulk read or one
// pass, never zeroed first, large ones on huge pages of their own. Each
// allocation of an Array starts at a check point (memory/reserve.h): once
// memory has run out, it throws std::bad_alloc instead of taking more.
#pragma once

#include <cstddef>
#include <memory>
#include <new>
#include <type_traits>
#include <utility>
#include <vector>

#include "memory/reserve.h"

namespace qrv {

// Arrays of kLargeArrayBytes and more get a mapping of their own, on whole
// 2 MiB pages marked for transparent huge pages (one page fault for every
// 2 MiB, fewer TLB misses), counted in the memory budget under a memory
// cgroup's limit. Sanitizer builds (QRV_SANITIZER_BUILD) keep every array in
// the allocator that watches it.
#if defined(QRV_SANITIZER_BUILD)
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

// Allocates without value-initialising: zeroing would touch every page twice,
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
        throwIfMemoryRanOut();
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

template <class T>
using Array = std::vector<T, UninitializedAllocator<T>>;

}  // namespace qrv
