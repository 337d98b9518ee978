#include "memory/reserve.h"

#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <new>

#include "memory/detail/address_space.h"
#include "memory/writer_pool.h"

namespace qrv {

namespace {

// Address space, not heap: released, it can serve both the allocator's heap
// and its own mappings. A heap block would go back to the allocator, which
// may not carve small blocks or its bookkeeping out of it.
class Room {
public:
    bool map() {
        void* const block = detail::holdAddressSpace(kMemoryReserveBytes);
        block_ = block;
        return block != nullptr;
    }

    // Whether there was room to give up; in any thread, only once.
    bool giveUp() {
        void* const block = block_.exchange(nullptr);
        if (block == nullptr) {
            return false;
        }
        detail::releaseAddressSpace(block, kMemoryReserveBytes);
        return true;
    }

private:
    std::atomic<void*> block_{nullptr};
};

// For the way from the first failed allocation to the next check point.
Room retryRoom;
// For the unwinding from there.
Room unwindRoom;
std::atomic<bool> ranOut{false};

// The new-handler: operator new calls it, in whichever thread, when an
// allocation fails, and tries again when it returns. The first call gives up
// the room for the retry. A later one, before a check point was reached, has
// no more to give for it: the allocation fails there and then, and its
// unwinding gets the room kept for that. (Inside a WriterPoolScope the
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

bool installMemoryReserve() {
    if (!retryRoom.map() || !unwindRoom.map() || !detail::mapWriterPool()) {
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
        void* block = nullptr;
        if (block_ == nullptr) {
            block = detail::holdAddressSpace(length);
        } else if (void* moved = ::mremap(block_, mapped_, length, MREMAP_MAYMOVE);
                   moved != MAP_FAILED) {
            block = moved;
        }
        if (block == nullptr) {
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
        detail::releaseAddressSpace(block_, mapped_);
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
    if (bytes != 0 && !detail::roomToMap(bytes)) {
        throw std::bad_alloc();
    }
}

}  // namespace qrv
