/*
 * Counts the set bits of the process's affinity mask, so a mask of 0b1011 gives 3.
 */
#include <windows.h>

#include <bit>
#include <cstdint>
#include <thread>

#include "platform/cpu.hpp"

namespace rz::platform {

unsigned usable_cpu_count() {
  DWORD_PTR process = 0;
  DWORD_PTR system = 0;
  if (::GetProcessAffinityMask(::GetCurrentProcess(), &process, &system) && process != 0)
    return static_cast<unsigned>(std::popcount(static_cast<std::uint64_t>(process)));
  // The library may return 0 when it cannot tell.
  const unsigned n = std::thread::hardware_concurrency();
  return n > 0 ? n : 1;
}

}  // namespace rz::platform
