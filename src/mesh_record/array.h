// Array storage for mesh data: sized once and filled by one bulk read or one
// pass, never zeroed first.
#pragma once

#include <sys/mman.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <type_traits>
#include <utility>
#include <vector>

namespace qrv {

// Arrays of kHugeArrayBytes and more get a mapping of their own, placed on a
// 2 MiB boundary, rounded up to whole 2 MiB pages and marked for transparent
// huge pages before anything touches it: their first touch then costs one
// page fault for every 2 MiB instead of one for every 4 KiB, and the passes
// over them miss the TLB far less often. Where the kernel gives no huge pages
// the mapping works as any other. Sanitizer builds keep every array in the
// allocator that watches it.
#if defined(__SANITIZE_ADDRESS__)
inline constexpr bool kHugeArrays = false;
#else
inline constexpr bool kHugeArrays = true;
#endif
inline constexpr std::size_t kHugeArrayBytes = std::size_t{2} << 20;

inline std::size_t roundUpToHugePage(std::size_t bytes) {
    return (bytes + kHugeArrayBytes - 1) & ~(kHugeArrayBytes - 1);
}

// Fails as operator new does: a mapping that the system refuses calls the
// new-handler, which may make room, and is tried again; without a handler it
// throws std::bad_alloc.
inline void* allocateHugeArray(std::size_t bytes) {
    // one huge page more than needed, then the slack before the first 2 MiB
    // boundary and after the rounded length goes back
    const std::size_t length = roundUpToHugePage(bytes);
    void* raw = MAP_FAILED;
    while ((raw = ::mmap(nullptr, length + kHugeArrayBytes, PROT_READ | PROT_WRITE,
                         MAP_PRIVATE | MAP_ANONYMOUS, -1, 0)) == MAP_FAILED) {
        const std::new_handler handler = std::get_new_handler();
        if (handler == nullptr) {
            throw std::bad_alloc();
        }
        handler();
    }
    const auto base = reinterpret_cast<std::uintptr_t>(raw);
    const std::uintptr_t start = roundUpToHugePage(base);
    if (start != base) {
        ::munmap(raw, start - base);
    }
    ::munmap(reinterpret_cast<void*>(start + length), base + kHugeArrayBytes - start);
    // advice only: without transparent huge pages it fails, and nothing changes
    ::madvise(reinterpret_cast<void*>(start), length, MADV_HUGEPAGE);
    return reinterpret_cast<void*>(start);
}

inline void releaseHugeArray(void* data, std::size_t bytes) noexcept {
    ::munmap(data, roundUpToHugePage(bytes));
}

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
    UninitializedAllocator(const UninitializedAllocator<U>&) noexcept {}

    // the vector has checked n against max_size(): n * sizeof(T) fits
    T* allocate(std::size_t n) {
        if (isHuge(n)) {
            return static_cast<T*>(allocateHugeArray(n * sizeof(T)));
        }
        return std::allocator<T>::allocate(n);
    }
    void deallocate(T* p, std::size_t n) noexcept {
        if (isHuge(n)) {
            releaseHugeArray(p, n * sizeof(T));
            return;
        }
        std::allocator<T>::deallocate(p, n);
    }
    // arrays of kHugeArrayBytes and more get a mapping of their own
    static bool isHuge(std::size_t n) { return kHugeArrays && n >= kHugeArrayBytes / sizeof(T); }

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

// The first `size` items of an array that the caller keeps alive: what a stage
// reads without owning it.
template <class T>
class ArrayView {
public:
    ArrayView(const T* data, std::size_t size) : data_(data), size_(size) {}
    template <class Allocator>
    ArrayView(const std::vector<T, Allocator>& items)  // NOLINT: a view of the whole array
        : data_(items.data()), size_(items.size()) {}

    const T* data() const { return data_; }
    std::size_t size() const { return size_; }
    const T& operator[](std::size_t i) const { return data_[i]; }
    const T* begin() const { return data_; }
    const T* end() const { return data_ + size_; }

private:
    const T* data_;
    std::size_t size_;
};

}  // namespace qrv
