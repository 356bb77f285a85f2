#pragma once
// How many processors this process may run on.

namespace rz::platform {

// Processors the process is allowed to use (its affinity mask, which `taskset` or a container
// narrows), at least 1. POSIX: sched_getaffinity, else std::thread::hardware_concurrency. Windows:
// GetProcessAffinityMask.
unsigned usable_cpu_count();

}  // namespace rz::platform
