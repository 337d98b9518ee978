// The memory budget: under a memory cgroup's limit, the memory the program may
// still commit. The kernel does not refuse memory under such a limit: it kills
// the process that crosses it. So the program refuses it itself first, where
// its memory is committed (the allocator's extents, through jemalloc's extent
// hooks, and the large arrays' own mappings), and a refusal fails the way a
// refused mapping fails under an address-space limit, so that the reserve's
// protocol (memory/reserve.h) ends the run. The rooms that the protocol holds
// back (the reserve's parts, the room to close an archive) are held in the
// budget, and given back to it when they are given up. Without a limit
// (memory/memory_limit.h) nothing is counted and nothing is called.
#pragma once

#include <cstddef>

namespace qrv::detail {

// Under a memory limit, turns off transparent huge pages for the process:
// called as early as can be, before the allocator maps its first blocks
// (jemalloc_options.cpp), and again by setUpMemoryBudget. Allocates nothing.
void turnOffHugePagesUnderMemoryLimit() noexcept;

// Finds the limit that applies to the process (memory/detail/cgroup_limit.h)
// and, under one, sets the budget to it less a margin and what the process
// holds already, and has jemalloc's extents counted. False where the budget would be empty.
bool setUpMemoryBudget() noexcept;

// Takes `bytes` about to be committed from the budget, or refuses them where
// that would overdraw it; always true without a limit.
bool takeFromMemoryBudget(std::size_t bytes) noexcept;

// Gives back `bytes` taken before.
void giveBackToMemoryBudget(std::size_t bytes) noexcept;

// Holds `bytes` of the budget as room for later, or refuses them; always true
// without a limit.
bool holdInMemoryBudget(std::size_t bytes) noexcept;

// Lets go of `bytes` held before, so that they can be taken.
void releaseFromMemoryBudget(std::size_t bytes) noexcept;

// Under a limit, has the allocator return the pages it holds freed, which the
// budget counts until then; whether the budget has more room afterwards.
bool returnFreedPagesToBudget() noexcept;

}  // namespace qrv::detail
