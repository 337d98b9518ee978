// The one way the archive stage makes and lets go of the archive library's
// writers (the archive, its objects, their properties). The library allocates
// while it builds a writer and enters it in its parent's tables, and while a
// writer's last handle goes and the writer writes its headers; an exception
// inside either ends the process from a destructor. So every such call runs
// in the writer pool's scope (memory/writer_pool.h), and is followed by a
// check point (memory/reserve.h) wherever one can throw; so is each write of
// a sample or a value through write(). A library call that creates writers
// elsewhere fails the test that fails each allocation of an export in turn,
// and the pool's scope is opened nowhere else.
#pragma once

#include <optional>
#include <utility>

#include "memory/reserve.h"
#include "memory/writer_pool.h"

namespace qrv {

// Runs `call`, a call into the archive library that creates writers as it
// goes (writing a mesh's first sample creates its UV and normal properties),
// in the writer pool's scope, then the check point.
template <class Call>
void callCreatingWriters(Call&& call) {
    {
        const WriterPoolScope pooled;
        std::forward<Call>(call)();
    }
    throwIfMemoryRanOut();
}

// A handle on writers of the archive library, such as an OObject or an
// OStringProperty: made by make(), let go in the writer pool's scope. It stays
// where it was made: a library handle has no move of its own, and a copy may
// allocate.
template <class Handle>
class LibraryWriter {
public:
    LibraryWriter() = default;
    // Lets go of the writers without a check point: on the way out of a
    // failure, or after the last check point.
    ~LibraryWriter() { letGo(); }
    LibraryWriter(const LibraryWriter&) = delete;
    LibraryWriter& operator=(const LibraryWriter&) = delete;

    Handle& operator*() { return *handle_; }
    Handle* operator->() { return &*handle_; }

    // Lets go of what it holds, then holds the writers that `make`, a call
    // into the archive library that returns a Handle, creates, in the writer
    // pool's scope; then the check point. Should that throw, the writers are
    // let go as the destructor does.
    template <class Make>
    void make(Make&& make) {
        letGo();
        {
            const WriterPoolScope pooled;
            handle_.emplace(std::forward<Make>(make)());
        }
        throwIfMemoryRanOut();
    }

    // Runs `call` on the handle: a call into the archive library that
    // allocates without creating writers (a sample, a property's value), then
    // the check point.
    template <class Call>
    void write(Call&& call) {
        std::forward<Call>(call)(*handle_);
        throwIfMemoryRanOut();
    }

    // A check point; then lets go of the writers (where this was the last
    // handle, they write their headers), and the check point again.
    void release() {
        throwIfMemoryRanOut();
        letGo();
        throwIfMemoryRanOut();
    }

    // Lets go of the writers without a check point. For the archive itself:
    // its last bytes are written once this returns, and a check point after
    // that would fail a complete archive.
    void letGo() noexcept {
        const WriterPoolScope pooled;
        // the handle's destructor, as for any handle that goes out of scope:
        // a schema's own reset() lets go of its properties in another order,
        // and the order of the archive's groups would follow it
        handle_.reset();
    }

private:
    std::optional<Handle> handle_;
};

}  // namespace qrv
