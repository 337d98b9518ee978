#include "memory/detail/memory_budget.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>

#include "memory/detail/cgroup_limit.h"
#include "memory/detail/jemalloc.h"
#include "memory/memory_limit.h"

namespace qrv::detail {

namespace {

// The part of the limit left to what the budget does not count, and to what
// the kernel charges beside the program's memory: the archive's pages that
// the disk does not have yet (file_descriptor/write_behind.h), the writer
// pool's blocks once it serves, jemalloc's bookkeeping, the stacks, the page
// tables and the kernel's other records, which grow with the memory mapped.
// The two parts of the reserve are inside the budget.
constexpr std::uint64_t kMarginBytes = std::uint64_t{4} << 20;
constexpr std::uint64_t kMarginShare = 128;  // of the limit, on top

// Set once, before any thread but the main one starts.
bool limited = false;
std::int64_t line = 0;  // the limit less the margin
int statm = -1;         // /proc/self/statm

// What the program is counted for: its resident anonymous memory at start,
// the memory committed since (less what was given back), and the rooms held.
// Their sum stays below the line, and so does what the kernel counts resident
// now with the rooms held: the program commits memory that it touches only
// later, and the kernel's count holds what no hook sees (what the allocator
// had mapped before the hooks were set, its bookkeeping, the stacks).
std::atomic<std::int64_t> room{0};  // the line less that sum
std::atomic<std::int64_t> held{0};
// Whether a commit was refused since memory was last given back. jemalloc
// maps fresh address space for an extent whose commit it could not have from
// what it holds, and keeps it: each refused allocation would map more, and
// its bookkeeping of the mappings grows with them.
std::atomic<bool> refused{false};

// The process's resident anonymous memory now, from /proc/self/statm: all
// resident pages less those shared with a file; 0 where it cannot be read.
std::int64_t residentAnonymousBytes() noexcept {
    char text[128];
    ssize_t got = 0;
    do {
        got = ::pread(statm, text, sizeof text - 1, 0);
    } while (got < 0 && errno == EINTR);
    if (got <= 0) {
        return 0;
    }
    text[got] = '\0';
    unsigned long long size = 0;
    unsigned long long resident = 0;
    unsigned long long shared = 0;
    // NOLINTNEXTLINE(cert-err34-c): three counts the kernel wrote, checked below
    if (std::sscanf(text, "%llu %llu %llu", &size, &resident, &shared) != 3 || shared > resident) {
        return 0;
    }
    return static_cast<std::int64_t>((resident - shared) *
                                     static_cast<unsigned long long>(::sysconf(_SC_PAGESIZE)));
}

// Takes `bytes` from the room where both counts leave it below the line.
bool take(std::size_t bytes) noexcept {
    const auto wanted = static_cast<std::int64_t>(bytes);
    std::int64_t now = room.load(std::memory_order_relaxed);
    do {
        if (now < wanted) {
            return false;
        }
    } while (!room.compare_exchange_weak(now, now - wanted, std::memory_order_relaxed));
    if (residentAnonymousBytes() + held.load(std::memory_order_relaxed) + wanted > line) {
        room.fetch_add(wanted, std::memory_order_relaxed);
        return false;
    }
    return true;
}

ExtentHooks* defaultHooks = nullptr;
ExtentHooks budgetedHooks;

// The allocator maps address space committed where the system overcommits;
// here it is reported uncommitted unless the allocator asked for it
// committed, so that each extent is committed, and counted, as it is used.
// What it asks for committed is its bookkeeping, a block of megabytes of
// which it touches what it uses: the kernel's count holds that.
void* allocateExtent(ExtentHooks* /*hooks*/, void* address, std::size_t bytes,
                     std::size_t alignment, bool* zeroed, bool* committed, unsigned arena) {
    if (refused.load(std::memory_order_relaxed)) {
        return nullptr;
    }
    const bool wanted = *committed;
    void* const block =
        defaultHooks->alloc(defaultHooks, address, bytes, alignment, zeroed, committed, arena);
    if (block != nullptr && !wanted) {
        *committed = false;
    }
    return block;
}

bool commitExtent(ExtentHooks* /*hooks*/, void* /*address*/, std::size_t /*bytes*/,
                  std::size_t /*offset*/, std::size_t length, unsigned /*arena*/) {
    if (take(length)) {
        return false;
    }
    refused.store(true, std::memory_order_relaxed);
    return true;
}

// Returns the pages to the system; the address space stays mapped, and is
// committed again before it is used.
bool decommitExtent(ExtentHooks* /*hooks*/, void* address, std::size_t /*bytes*/,
                    std::size_t offset, std::size_t length, unsigned /*arena*/) {
    if (::madvise(static_cast<char*>(address) + offset, length, MADV_DONTNEED) != 0) {
        return true;
    }
    giveBackToMemoryBudget(length);
    return false;
}

void destroyExtent(ExtentHooks* /*hooks*/, void* address, std::size_t bytes, bool committed,
                   unsigned arena) {
    defaultHooks->destroy(defaultHooks, address, bytes, committed, arena);
    if (committed) {
        giveBackToMemoryBudget(bytes);
    }
}

// Has every arena of jemalloc map, commit and decommit through the budget's
// hooks; true without jemalloc.
bool countAllocatorMappings() noexcept {
    if (mallctl == nullptr) {
        return true;
    }
    unsigned arenas = 0;
    std::size_t length = sizeof arenas;
    if (mallctl("arenas.narenas", &arenas, &length, nullptr, 0) != 0) {
        return false;
    }
    for (unsigned i = 0; i < arenas; ++i) {
        char name[64];
        std::snprintf(name, sizeof name, "arena.%u.extent_hooks", i);
        ExtentHooks* current = nullptr;
        // NOLINTNEXTLINE(bugprone-sizeof-expression): mallctl reads the pointer itself
        length = sizeof current;
        if (mallctl(name, &current, &length, nullptr, 0) != 0 || current == nullptr) {
            continue;  // an arena not made yet
        }
        if (defaultHooks == nullptr) {
            defaultHooks = current;
            budgetedHooks = *current;
            budgetedHooks.alloc = allocateExtent;
            // none: the address space is kept and its pages decommitted, as
            // jemalloc does by default on Linux
            budgetedHooks.dalloc = nullptr;
            budgetedHooks.destroy = destroyExtent;
            budgetedHooks.commit = commitExtent;
            budgetedHooks.decommit = decommitExtent;
        }
        ExtentHooks* hooks = &budgetedHooks;
        // NOLINTNEXTLINE(bugprone-sizeof-expression): and writes the pointer itself
        if (mallctl(name, nullptr, nullptr, &hooks, sizeof hooks) != 0) {
            return false;
        }
    }
    return true;
}

// The limit, found once.
std::uint64_t processLimit() noexcept {
    static const std::uint64_t limit = cgroupMemoryLimit("", machineMemoryBytes());
    return limit;
}

}  // namespace

void turnOffHugePagesUnderMemoryLimit() noexcept {
    // No transparent huge pages: one makes a whole 2 MiB resident for the
    // first byte touched in it, and the kernel gathers a mapping's pages into
    // huge ones in the background, where no hook sees it.
    if (processLimit() != kNoMemoryLimit) {
        static_cast<void>(::prctl(PR_SET_THP_DISABLE, 1, 0, 0, 0));
    }
}

bool setUpMemoryBudget() noexcept {
    const std::uint64_t limit = processLimit();
    if (limit == kNoMemoryLimit) {
        return true;
    }
    const std::uint64_t margin = kMarginBytes + limit / kMarginShare;
    statm = ::open("/proc/self/statm", O_RDONLY | O_CLOEXEC);
    turnOffHugePagesUnderMemoryLimit();
    line = static_cast<std::int64_t>(limit - std::min(limit, margin));
    const std::int64_t resident = residentAnonymousBytes();
    if (resident >= line) {
        return false;
    }
    room = line - resident;
    limited = true;
    return countAllocatorMappings();
}

bool takeFromMemoryBudget(std::size_t bytes) noexcept { return !limited || take(bytes); }

void giveBackToMemoryBudget(std::size_t bytes) noexcept {
    if (limited) {
        room.fetch_add(static_cast<std::int64_t>(bytes), std::memory_order_relaxed);
        refused.store(false, std::memory_order_relaxed);
    }
}

bool holdInMemoryBudget(std::size_t bytes) noexcept {
    if (!limited || bytes == 0) {
        return true;
    }
    if (!take(bytes)) {
        return false;
    }
    held.fetch_add(static_cast<std::int64_t>(bytes), std::memory_order_relaxed);
    return true;
}

void releaseFromMemoryBudget(std::size_t bytes) noexcept {
    if (limited) {
        held.fetch_sub(static_cast<std::int64_t>(bytes), std::memory_order_relaxed);
        giveBackToMemoryBudget(bytes);
    }
}

bool returnFreedPagesToBudget() noexcept {
    if (!limited || mallctl == nullptr) {
        return false;
    }
    const std::int64_t before = room.load(std::memory_order_relaxed);
    // every arena (MALLCTL_ARENAS_ALL): their freed pages go back through
    // the hooks' decommit
    static_cast<void>(mallctl("arena.4096.purge", nullptr, nullptr, nullptr, 0));
    return room.load(std::memory_order_relaxed) > before;
}

}  // namespace qrv::detail

bool qrv::underMemoryLimit() { return detail::limited; }
