// A handle on archive-library writers (an object, a property, the archive)
// whose release happens inside a WriterPoolScope, on the way out of a failure
// too: where it is the last handle, the writers write their headers as they
// go, and allocate (memory/reserve.h).
#pragma once

#include <utility>

#include "memory/reserve.h"

namespace qrv {

template <class Handle>
class PooledHandle {
public:
    PooledHandle() = default;
    explicit PooledHandle(Handle handle) : handle_(std::move(handle)) {}
    ~PooledHandle() { release(); }
    PooledHandle(const PooledHandle&) = delete;
    PooledHandle& operator=(const PooledHandle&) = delete;

    // Releases what it held, then holds `handle`.
    PooledHandle& operator=(Handle handle) {
        release();
        handle_ = std::move(handle);
        return *this;
    }

    Handle& operator*() { return handle_; }
    Handle* operator->() { return &handle_; }

    void release() {
        const WriterPoolScope pooled;
        handle_.reset();
    }

private:
    Handle handle_;
};

}  // namespace qrv
