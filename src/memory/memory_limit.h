// Whether the process runs under a memory cgroup's limit: a farm's task (a
// batch system's memory request, a service manager's MemoryMax, a container's
// limit), where the kernel does not refuse memory but kills the process that
// takes too much. installMemoryReserve (memory/reserve.h) finds the limit at
// start; under one the program holds its own memory below it.
#pragma once

namespace qrv {

// Whether a limit applies; false before installMemoryReserve.
bool underMemoryLimit();

}  // namespace qrv
