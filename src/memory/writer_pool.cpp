#include "memory/writer_pool.h"

#include <sys/mman.h>

#include <atomic>

namespace qrv {

char* detail::writerPoolStart = nullptr;

namespace {

// Blocks are taken from the start onwards and never given back; the pool is
// mapped readable and writable, but touched only where a block is taken.
std::atomic<std::size_t> used{0};

// how many WriterPoolScope scopes this thread is in
thread_local int scopeDepth = 0;

}  // namespace

WriterPoolScope::WriterPoolScope() { ++scopeDepth; }

WriterPoolScope::~WriterPoolScope() { --scopeDepth; }

bool detail::mapWriterPool() noexcept {
    void* const block = ::mmap(nullptr, kWriterPoolBytes, PROT_READ | PROT_WRITE,
                               MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (block == MAP_FAILED) {
        return false;
    }
    writerPoolStart = static_cast<char*>(block);
    return true;
}

void* detail::takeFromWriterPool(std::size_t bytes, std::size_t alignment) noexcept {
    char* const pool = writerPoolStart;
    if (scopeDepth == 0 || pool == nullptr) {
        return nullptr;
    }
    // offsets from the start, aligned as addresses
    const auto start = reinterpret_cast<std::uintptr_t>(pool);
    std::size_t taken = used.load();
    std::size_t offset = 0;
    do {
        offset = ((start + taken + alignment - 1) & ~(std::uintptr_t{alignment} - 1)) - start;
        if (offset > kWriterPoolBytes || bytes > kWriterPoolBytes - offset) {
            return nullptr;
        }
    } while (!used.compare_exchange_weak(taken, offset + bytes));
    return pool + offset;
}

}  // namespace qrv
