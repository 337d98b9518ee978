#include <cstdlib>

#include "memory/thread_allocator.h"

// jemalloc's control interface, where jemalloc is the allocator; glibc and
// sanitizer builds leave it null.
extern "C" int mallctl(const char* name, void* oldp, std::size_t* oldlenp, void* newp,
                       std::size_t newlen) __attribute__((weak));

namespace qrv {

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
