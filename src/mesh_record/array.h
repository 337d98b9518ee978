// Array storage for mesh data: sized once and filled by one bulk read or one
// pass, never zeroed first.
#pragma once

#include <cstddef>
#include <memory>
#include <new>
#include <type_traits>
#include <utility>
#include <vector>

namespace qrv {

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
