#include "memory/reserve.h"

#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <new>

#include "memory/detail/address_space.h"
#include "memory/detail/jemalloc.h"
#include "memory/detail/memory_budget.h"
#include "memory/writer_pool.h"

namespace qrv {

namespace {

// Address space, not heap: released, it serves the allocator's heap and its
// own mappings alike, where a heap block may not serve its bookkeeping. Under
// a memory cgroup's limit it holds a share of the memory budget as well.
class Room {
public:
    bool map() {
        const std::size_t budget = budget_;
        if (!detail::holdInMemoryBudget(budget)) {
            return false;
        }
        void* const block = detail::holdAddressSpace(kMemoryReserveBytes);
        if (block == nullptr) {
            detail::releaseFromMemoryBudget(budget);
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
        detail::releaseAddressSpace(block, kMemoryReserveBytes);
        detail::releaseFromMemoryBudget(budget_);
        return true;
    }

    // Holds at least `budget` of the memory budget from now on; false where
    // the more could not be had. Only while no other thread runs.
    bool holdAtLeast(std::size_t budget) {
        if (budget <= budget_) {
            return true;
        }
        if (block_.load() != nullptr && !detail::holdInMemoryBudget(budget - budget_.load())) {
            return false;
        }
        budget_ = budget;
        return true;
    }

private:
    std::atomic<void*> block_{nullptr};
    // read by a new-handler in any thread
    std::atomic<std::size_t> budget_{kMemoryReserveBudgetBytes};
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
    if (!detail::setUpMemoryBudget() || !retryRoom.map() || !unwindRoom.map() ||
        !detail::mapWriterPool()) {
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

void RoomToClose::grow(std::size_t addressSpace, std::size_t memory) {
    throwIfMemoryRanOut();
    if (!holdMore(addressSpace, memory)) {
        ranOut = true;
    }
    throwIfMemoryRanOut();
}

bool RoomToClose::holdMore(std::size_t addressSpace, std::size_t memory) {
    const std::size_t page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
    const std::size_t wanted = bytes_ + addressSpace;
    if (wanted < bytes_ || !detail::holdInMemoryBudget(memory)) {
        return false;
    }
    memory_ += memory;
    const std::size_t length = (wanted + page - 1) & ~(page - 1);
    if (length > mapped_ && length > unlimited_) {
        // Address space runs out under an address-space limit alone. Without
        // one none is held: each move of the growing mapping costs the kernel
        // fresh page tables, freed only a while later, which a memory
        // cgroup's limit counts (doc/memory.md).
        if (!detail::addressSpaceIsLimited()) {
            unlimited_ = length;
        } else {
            // one mapping, never touched, whatever its length: grown in place
            // or moved where it fits
            void* block = nullptr;
            if (block_ == nullptr) {
                block = detail::holdAddressSpace(length);
            } else if (void* moved = ::mremap(block_, mapped_, length, MREMAP_MAYMOVE);
                       moved != MAP_FAILED) {
                block = moved;
            }
            if (block == nullptr) {
                return false;
            }
            block_ = block;
            mapped_ = length;
        }
    }
    bytes_ = wanted;
    return true;
}

void RoomToClose::giveUp() {
    if (block_ != nullptr) {
        detail::releaseAddressSpace(block_, mapped_);
        block_ = nullptr;
        mapped_ = 0;
    }
    detail::releaseFromMemoryBudget(memory_);
    memory_ = 0;
}

std::size_t allocatedBytes(std::size_t bytes) {
    return bytes == 0 || nallocx == nullptr ? bytes : nallocx(bytes, 0);
}

void holdRoomToRetry(std::size_t memory) {
    if (!retryRoom.holdAtLeast(memory)) {
        ranOut = true;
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
