// Whether the process runs under a memory cgroup's limit (a farm's task),
// where the kernel kills the process that takes too much instead of refusing
// memory. installMemoryReserve (memory/reserve.h) finds the limit at start;
// under one the program holds its own memory below it.
#pragma once

namespace qrv {

// Whether a limit applies; false before installMemoryReserve.
bool underMemoryLimit();

}  // namespace qrv
