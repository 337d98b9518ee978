// The memory budget: under a memory cgroup's limit, which the kernel enforces
// by a kill, the memory the program may still commit. Memory is taken from
// it where it is committed (jemalloc's extents, through its extent hooks; the
// large arrays' mappings), and a refusal fails as a refused mapping does, so
// that the reserve's protocol ends the run (doc/memory.md, "Under a memory
// cgroup's limit"). The rooms the protocol holds back are held in it. Without
// a limit nothing is counted and nothing is called.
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
