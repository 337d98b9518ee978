// The retry after a failed allocation, as operator new does it: the
// new-handler makes room or throws, and the allocation is tried again.
#pragma once

#include <new>

#include "memory/detail/memory_budget.h"

namespace qrv::detail {

// After a first try that failed under a memory limit, where the allocator's
// freed pages count until it returns them: `attempt` once more where that gave
// room, else nothing.
template <class Attempt>
auto retryWithFreedPages(Attempt attempt) -> decltype(attempt()) {
    return returnFreedPagesToBudget() ? attempt() : decltype(attempt()){};
}

// After a first try that failed: tries with the freed pages returned, then
// calls the new-handler (std::bad_alloc without one) and tries `attempt`
// again, until it gives a block; whatever the handler throws ends the loop.
template <class Attempt>
auto retryAfterFailure(Attempt attempt) -> decltype(attempt()) {
    if (auto block = retryWithFreedPages(attempt)) {
        return block;
    }
    for (;;) {
        const std::new_handler handler = std::get_new_handler();
        if (handler == nullptr) {
            throw std::bad_alloc();
        }
        handler();
        if (auto block = attempt()) {
            return block;
        }
    }
}

}  // namespace qrv::detail
