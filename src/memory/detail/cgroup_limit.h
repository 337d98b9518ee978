// The memory limit that the process's memory cgroups set: the limit of a farm's
// task (a batch system's memory request, a service manager's MemoryMax, a
// container's limit), which the kernel enforces by killing the process.
#pragma once

#include <cstdint>

namespace qrv::detail {

inline constexpr std::uint64_t kNoMemoryLimit = UINT64_MAX;

// The smallest limit on the memory of this process's cgroups, its own and
// every ancestor's, in bytes: cgroup v2's memory.max and memory.high, v1's
// memory.limit_in_bytes and the hierarchical_memory_limit of its memory.stat.
// The cgroups are found through /proc/self/cgroup and /proc/self/mountinfo,
// both read under `root` ("" for the system's own; every path that
// mountinfo gives is read under it too). A limit of `machineBytes` or more
// holds nothing back, and neither does a file that is missing or unreadable:
// kNoMemoryLimit then. Reads the files in fixed buffers; allocates nothing.
std::uint64_t cgroupMemoryLimit(const char* root, std::uint64_t machineBytes) noexcept;

// The machine's memory, in bytes.
std::uint64_t machineMemoryBytes() noexcept;

}  // namespace qrv::detail
