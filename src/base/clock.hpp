#pragma once
// Time as the launcher measures it: a monotonic instant for elapsed times and waits, the wall clock
// only for what the service needs. Code that waits or measures takes a Clock& so that tests can run
// retry schedules and minute-long waits on a manual clock without sleeping.
#include <chrono>
#include <cstdint>

namespace rz {

using Instant = std::chrono::steady_clock::time_point;
using Millis = std::chrono::milliseconds;

class Clock {
 public:
  virtual ~Clock() = default;
  virtual Instant now() const = 0;
  virtual void sleep_for(Millis duration) = 0;
};

// The real monotonic clock; sleep_for really sleeps.
Clock& system_clock();

// Whole milliseconds from `start` to the clock's now (seconds x 1000 + nanoseconds / 1,000,000);
// 0 if `start` lies in the future.
std::uint64_t elapsed_ms(Instant start, const Clock& clock = system_clock());

// Milliseconds since 1970-01-01 UTC from the system clock; 0 for any time before that.
std::uint64_t wall_ms();

}  // namespace rz
