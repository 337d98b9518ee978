#include "memory/thread_allocator.h"

#include <cstdlib>

#include "memory/detail/jemalloc.h"
#include "memory/reserve.h"

namespace qrv {

void startThread(const std::function<void()>& start) { runWithRoomFromReserve(start); }

void setUpThreadAllocator() {
    // the allocator's state for this thread is set up here, not at some later
    // allocation; malloc, unlike operator new, calls no new-handler
    std::free(std::malloc(1));
    if (mallctl != nullptr) {
        bool enabled = false;
        static_cast<void>(
            mallctl("thread.tcache.enabled", nullptr, nullptr, &enabled, sizeof enabled));
    }
}

}  // namespace qrv
