#include "memory/memory_reserve.h"

#include <sys/mman.h>

#include <atomic>
#include <new>

namespace qrv {

namespace {

// Address space, not heap: released, it can serve both the allocator's heap
// and its own mappings. A heap block would go back to the allocator, which
// may not carve small blocks or its bookkeeping out of it.
std::atomic<void*> reserve{nullptr};
std::atomic<bool> ranOut{false};

// The new-handler: operator new calls it, in whichever thread, when an
// allocation fails, and tries again when it returns. The first call gives up
// the reserve; a later one finds no more to give, and the allocation fails.
void giveUpReserve() {
    ranOut = true;
    void* const block = reserve.exchange(nullptr);
    if (block == nullptr) {
        throw std::bad_alloc();
    }
    ::munmap(block, kMemoryReserveBytes);
}

}  // namespace

bool installMemoryReserve() {
    // counted against the address-space limit, though never touched
    void* block = ::mmap(nullptr, kMemoryReserveBytes, PROT_NONE,
                         MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (block == MAP_FAILED) {
        return false;
    }
    reserve = block;
    std::set_new_handler(giveUpReserve);
    return true;
}

bool memoryRanOut() { return ranOut; }

void throwIfMemoryRanOut() {
    if (ranOut) {
        throw std::bad_alloc();
    }
}

}  // namespace qrv
