#pragma once
// A manual clock for tests: now() moves only when the code under test sleeps or the test advances it,
// and every sleep is recorded, so retry schedules are checked exactly and minute-long waits take no time.
#include <mutex>
#include <vector>

#include "base/clock.hpp"

namespace rz::test {

class FakeClock final : public Clock {
 public:
  Instant now() const override {
    std::lock_guard lock(mutex_);
    return now_;
  }
  void sleep_for(Millis duration) override {
    std::lock_guard lock(mutex_);
    sleeps_.push_back(duration);
    now_ += duration;
  }
  void advance(Millis duration) {
    std::lock_guard lock(mutex_);
    now_ += duration;
  }
  std::vector<Millis> sleeps() const {
    std::lock_guard lock(mutex_);
    return sleeps_;
  }

 private:
  mutable std::mutex mutex_;
  Instant now_ = Instant{} + std::chrono::hours(1);
  std::vector<Millis> sleeps_;
};

}  // namespace rz::test
