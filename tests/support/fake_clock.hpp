#pragma once
// A manual clock for tests: now() moves only when the code under test sleeps or the test advances it,
// and every sleep is recorded, so retry schedules are checked exactly and minute-long waits take no time.
//
// A loop that keeps asking for zero-length sleeps never moves this clock, so under it a wrong bound
// (a `>` where `>=` belongs) spins for ever instead of failing. After kMaxIdleSleeps such sleeps in a
// row the clock fails the running test and throws FakeClockStuck out of sleep_for, which ends the
// loop; if the code under test swallows that and goes on spinning, the process is stopped.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <stdexcept>
#include <vector>

#include "base/clock.hpp"

namespace rz::test {

struct FakeClockStuck : std::runtime_error {
  using std::runtime_error::runtime_error;
};

class FakeClock final : public Clock {
 public:
  // Far more zero-length sleeps in a row than any real wait needs, and far fewer than make a hang.
  static constexpr int kMaxIdleSleeps = 10'000;

  Instant now() const override {
    std::lock_guard lock(mutex_);
    return now_;
  }
  void sleep_for(Millis duration) override {
    std::unique_lock lock(mutex_);
    if (duration.count() > 0) {
      idle_sleeps_ = 0;
    } else if (++idle_sleeps_ >= kMaxIdleSleeps) {
      const bool again = stuck_;
      stuck_ = true;
      lock.unlock();
      if (again) {
        std::fputs("FakeClock: the code under test went on sleeping for 0 ms after it was stopped\n", stderr);
        std::abort();
      }
      ADD_FAILURE() << "FakeClock: " << kMaxIdleSleeps
                    << " sleeps of 0 ms in a row; the code under test waits for time that never passes";
      throw FakeClockStuck("fake clock: endless run of zero-length sleeps");
    }
    sleeps_.push_back(duration);
    now_ += duration;
  }
  void advance(Millis duration) {
    std::lock_guard lock(mutex_);
    now_ += duration;
    idle_sleeps_ = 0;
  }
  std::vector<Millis> sleeps() const {
    std::lock_guard lock(mutex_);
    return sleeps_;
  }

 private:
  mutable std::mutex mutex_;
  Instant now_ = Instant{} + std::chrono::hours(1);
  std::vector<Millis> sleeps_;
  int idle_sleeps_ = 0;
  bool stuck_ = false;
};

}  // namespace rz::test
