#include "base/clock.hpp"

#include <thread>

namespace rz {
namespace {

class SteadyClock final : public Clock {
 public:
  Instant now() const override { return std::chrono::steady_clock::now(); }
  void sleep_for(Millis duration) override { std::this_thread::sleep_for(duration); }
};

}  // namespace

Clock& system_clock() {
  static SteadyClock clock;
  return clock;
}

std::uint64_t elapsed_ms(Instant start, const Clock& clock) {
  const auto delta = clock.now() - start;
  if (delta.count() <= 0) return 0;
  return static_cast<std::uint64_t>(std::chrono::duration_cast<Millis>(delta).count());
}

std::uint64_t wall_ms() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  const auto ms = std::chrono::duration_cast<Millis>(since).count();
  return ms > 0 ? static_cast<std::uint64_t>(ms) : 0;
}

}  // namespace rz
