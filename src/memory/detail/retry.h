// The retry after a failed allocation, as operator new does it: the
// new-handler makes room or throws, and the allocation is tried again.
#pragma once

#include <new>

namespace qrv::detail {

// After a first try that failed: calls the new-handler (std::bad_alloc
// without one) and tries `attempt` again, until it gives a block; whatever
// the handler throws ends the loop.
template <class Attempt>
auto retryAfterFailure(Attempt attempt) -> decltype(attempt()) {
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
