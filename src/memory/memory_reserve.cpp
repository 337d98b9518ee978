#include "memory/reserve.h"

#include <sys/mman.h>

#include <atomic>
#include <new>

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

// For the way from the first failed allocation to the next check point.
Room retryRoom;
// For the unwinding from there.
Room unwindRoom;
std::atomic<bool> ranOut{false};

// The new-handler: operator new calls it, in whichever thread, when an
// allocation fails, and tries again when it returns. The first call gives up
// the room for the retry. A later one, before a check point was reached, has
// no more to give for it: the allocation fails there and then, and its
// unwinding gets the room kept for that.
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
    if (!retryRoom.map() || !unwindRoom.map()) {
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
