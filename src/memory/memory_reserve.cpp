#include "memory/reserve.h"

#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <new>

#include "memory/detail/writer_pool.h"

namespace qrv {

namespace {

// Address space, not heap: released, it can serve both the allocator's heap
// and its own mappings. A heap block would go back to the allocator, which
// may not carve small blocks or its bookkeeping out of it.
class Room {
public:
    bool map() {
        // counted against the address-space limit, though never touched
        void* block = ::mmap(nullptr, kMemoryReserveBytes, PROT_NONE,
                             MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
        if (block == MAP_FAILED) {
            return false;
        }
        block_ = block;
        return true;
    }

    // Whether there was room to give up; in any thread, only once.
    bool giveUp() {
        void* const block = block_.exchange(nullptr);
        if (block == nullptr) {
            return false;
        }
        ::munmap(block, kMemoryReserveBytes);
        return true;
    }

private:
    std::atomic<void*> block_{nullptr};
};

// Memory for the archive library's writers once the retry room is spent
// (reserve.h). Mapped readable and writable, but touched only where a block is
// taken; blocks are taken from the start onwards and never given back.
class WriterPool {
public:
    bool map() {
        void* block = ::mmap(nullptr, kWriterPoolBytes, PROT_READ | PROT_WRITE,
                             MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
        if (block == MAP_FAILED) {
            return false;
        }
        detail::writerPoolStart = static_cast<char*>(block);
        return true;
    }

    void* take(std::size_t bytes, std::size_t alignment) noexcept {
        char* const pool = detail::writerPoolStart;
        if (pool == nullptr) {
            return nullptr;
        }
        // offsets from the start, aligned as addresses
        const auto start = reinterpret_cast<std::uintptr_t>(pool);
        std::size_t used = used_.load();
        std::size_t offset = 0;
        do {
            offset = ((start + used + alignment - 1) & ~(std::uintptr_t{alignment} - 1)) - start;
            if (offset > kWriterPoolBytes || bytes > kWriterPoolBytes - offset) {
                return nullptr;
            }
        } while (!used_.compare_exchange_weak(used, offset + bytes));
        return pool + offset;
    }

private:
    std::atomic<std::size_t> used_{0};
};

// For the way from the first failed allocation to the next check point.
Room retryRoom;
// For the unwinding from there.
Room unwindRoom;
std::atomic<bool> ranOut{false};
WriterPool writerPool;
// how many WriterPoolScope scopes this thread is in
thread_local int writerCreationDepth = 0;

// The new-handler: operator new calls it, in whichever thread, when an
// allocation fails, and tries again when it returns. The first call gives up
// the room for the retry. A later one, before a check point was reached, has
// no more to give for it: the allocation fails there and then, and its
// unwinding gets the room kept for that. (Inside a WriterPoolScope scope the
// program's operator new asks the writer pool first.)
void giveUpReserve() {
    ranOut = true;
    if (retryRoom.giveUp()) {
        return;
    }
    unwindRoom.giveUp();
    throw std::bad_alloc();
}

}  // namespace

char* detail::writerPoolStart = nullptr;

bool installMemoryReserve() {
    if (!retryRoom.map() || !unwindRoom.map() || !writerPool.map()) {
        return false;
    }
    std::set_new_handler(giveUpReserve);
    return true;
}

bool memoryRanOut() { return ranOut; }

void throwIfMemoryRanOut() {
    if (ranOut) {
        unwindRoom.giveUp();
        throw std::bad_alloc();
    }
}

WriterPoolScope::WriterPoolScope() { ++writerCreationDepth; }

WriterPoolScope::~WriterPoolScope() { --writerCreationDepth; }

void* detail::takeFromWriterPool(std::size_t bytes, std::size_t alignment) noexcept {
    if (writerCreationDepth == 0 || !ranOut) {
        return nullptr;
    }
    return writerPool.take(bytes, alignment);
}

void RoomToClose::grow(std::size_t bytes) {
    const std::size_t page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
    const std::size_t wanted = bytes_ + bytes;
    if (wanted < bytes_) {
        ranOut = true;
        return;
    }
    const std::size_t length = (wanted + page - 1) & ~(page - 1);
    if (length > mapped_) {
        // one mapping, never touched, whatever its length: grown in place or
        // moved where it fits
        void* const block = block_ == nullptr
                                ? ::mmap(nullptr, length, PROT_NONE,
                                         MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0)
                                : ::mremap(block_, mapped_, length, MREMAP_MAYMOVE);
        if (block == MAP_FAILED) {
            ranOut = true;
            return;
        }
        block_ = block;
        mapped_ = length;
    }
    bytes_ = wanted;
}

void RoomToClose::giveUp() {
    if (block_ != nullptr) {
        ::munmap(block_, mapped_);
        block_ = nullptr;
        mapped_ = 0;
    }
}

void runWithRoomFromReserve(const std::function<void()>& work) {
    const bool gaveUp = retryRoom.giveUp();
    work();
    if (gaveUp && !retryRoom.map()) {
        ranOut = true;
    }
}

void throwIfNoRoomToMap(std::size_t bytes) {
    if (bytes == 0) {
        return;
    }
    void* probe =
        ::mmap(nullptr, bytes, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (probe == MAP_FAILED) {
        throw std::bad_alloc();
    }
    ::munmap(probe, bytes);
}

}  // namespace qrv
