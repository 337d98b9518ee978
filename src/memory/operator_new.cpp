// The program's operator new and delete, in the executable itself, so that the
// archive library's allocations come here too: the allocator's malloc, the
// reserve's new-handler where it fails, and the writer pool inside a
// WriterPoolScope (writer_pool.h). jemalloc's own versions, which these
// replace, do the same but for the pool.
#include <cstddef>
#include <cstdlib>
#include <new>

#include "memory/detail/jemalloc.h"
#include "memory/detail/retry.h"
#include "memory/reserve.h"
#include "memory/writer_pool.h"

namespace {

constexpr std::size_t kDefaultAlignment = __STDCPP_DEFAULT_NEW_ALIGNMENT__;

void* tryAllocate(std::size_t bytes, std::size_t alignment) noexcept {
    // a zero-byte allocation still gets a block of its own
    const std::size_t size = bytes == 0 ? 1 : bytes;
    if (alignment <= kDefaultAlignment) {
        return std::malloc(size);
    }
    // aligned_alloc wants a whole number of alignments
    const std::size_t rounded = (size + alignment - 1) & ~(alignment - 1);
    return rounded < size ? nullptr : std::aligned_alloc(alignment, rounded);
}

// The writer pool serves only once memory has run out: before, the reserve's
// first part makes the room, and the check point after it is armed.
void* takeFromPool(std::size_t bytes, std::size_t alignment) noexcept {
    return qrv::memoryRanOut() ? qrv::detail::takeFromWriterPool(bytes, alignment) : nullptr;
}

// After a failed first try: under a memory limit, another once the
// allocator has given back what it holds freed (the pool's memory is the last
// there is); then the pool where it serves, else the new-handler, which makes
// room or throws, and another try; and again.
[[gnu::noinline]] void* allocateAfterFailure(std::size_t bytes, std::size_t alignment) {
    if (void* block = qrv::detail::retryWithFreedPages(
            [bytes, alignment] { return tryAllocate(bytes, alignment); })) {
        return block;
    }
    if (void* block = takeFromPool(bytes, alignment)) {
        return block;
    }
    return qrv::detail::retryAfterFailure([bytes, alignment]() -> void* {
        if (void* block = tryAllocate(bytes, alignment)) {
            return block;
        }
        return takeFromPool(bytes, alignment);
    });
}

// The archive library allocates and releases tens of millions of small blocks
// in an export of many face sets: the common way through is the allocator's
// own and a test or two.
inline void* allocate(std::size_t bytes) {
    if (void* block = std::malloc(bytes); block != nullptr) {
        return block;
    }
    return allocateAfterFailure(bytes, kDefaultAlignment);
}

void* allocateAligned(std::size_t bytes, std::size_t alignment) {
    if (void* block = tryAllocate(bytes, alignment)) {
        return block;
    }
    return allocateAfterFailure(bytes, alignment);
}

// Calls no new-handler, which throws where it has nothing left to give: the
// caller asked for a null pointer instead of an exception.
void* allocateOrNull(std::size_t bytes, std::size_t alignment) noexcept {
    if (void* block = tryAllocate(bytes, alignment)) {
        return block;
    }
    return takeFromPool(bytes, alignment);
}

inline void release(void* block) noexcept {
    if (!qrv::detail::isFromWriterPool(block)) {
        std::free(block);
    }
}

inline void releaseSized(void* block, std::size_t bytes) noexcept {
    if (block == nullptr || qrv::detail::isFromWriterPool(block)) {
        return;
    }
    if (sdallocx != nullptr) {
        sdallocx(block, bytes, 0);
    } else {
        std::free(block);
    }
}

}  // namespace

// The replaceable global allocation functions: these names and signatures are
// the language's.
void* operator new(std::size_t bytes) { return allocate(bytes); }
void* operator new[](std::size_t bytes) { return allocate(bytes); }
void* operator new(std::size_t bytes, std::align_val_t alignment) {
    return allocateAligned(bytes, static_cast<std::size_t>(alignment));
}
void* operator new[](std::size_t bytes, std::align_val_t alignment) {
    return allocateAligned(bytes, static_cast<std::size_t>(alignment));
}
void* operator new(std::size_t bytes, const std::nothrow_t& /*tag*/) noexcept {
    return allocateOrNull(bytes, kDefaultAlignment);
}
void* operator new[](std::size_t bytes, const std::nothrow_t& /*tag*/) noexcept {
    return allocateOrNull(bytes, kDefaultAlignment);
}
void* operator new(std::size_t bytes, std::align_val_t alignment,
                   const std::nothrow_t& /*tag*/) noexcept {
    return allocateOrNull(bytes, static_cast<std::size_t>(alignment));
}
void* operator new[](std::size_t bytes, std::align_val_t alignment,
                     const std::nothrow_t& /*tag*/) noexcept {
    return allocateOrNull(bytes, static_cast<std::size_t>(alignment));
}

void operator delete(void* block) noexcept { release(block); }
void operator delete[](void* block) noexcept { release(block); }
void operator delete(void* block, std::size_t bytes) noexcept { releaseSized(block, bytes); }
void operator delete[](void* block, std::size_t bytes) noexcept { releaseSized(block, bytes); }
void operator delete(void* block, const std::nothrow_t& /*tag*/) noexcept { release(block); }
void operator delete[](void* block, const std::nothrow_t& /*tag*/) noexcept { release(block); }
void operator delete(void* block, std::align_val_t /*alignment*/) noexcept { release(block); }
void operator delete[](void* block, std::align_val_t /*alignment*/) noexcept { release(block); }
void operator delete(void* block, std::size_t /*bytes*/, std::align_val_t /*alignment*/) noexcept {
    release(block);
}
void operator delete[](void* block, std::size_t /*bytes*/,
                       std::align_val_t /*alignment*/) noexcept {
    release(block);
}
void operator delete(void* block, std::align_val_t /*alignment*/,
                     const std::nothrow_t& /*tag*/) noexcept {
    release(block);
}
void operator delete[](void* block, std::align_val_t /*alignment*/,
                       const std::nothrow_t& /*tag*/) noexcept {
    release(block);
}
