#pragma once
// Small helpers shared by the tests that drive real processes: waiting for a condition with a time
// limit, and an environment variable set or removed for one scope.
#include <chrono>
#include <cstdlib>
#include <optional>
#include <string>
#include <thread>

namespace rz::test {

// Sets (or, with nullptr, removes) an environment variable of this process (env_posix.cpp,
// env_win.cpp).
void set_env(const char* name, const char* value);

// Polls `condition` every 25 ms until it holds or `timeout` has passed; its last value.
template <class F>
bool eventually(F condition, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < deadline) {
    if (condition()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }
  return condition();
}

// Sets (or, with nullptr, removes) an environment variable for the scope of the object.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const char* value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    set_env(name, value);
  }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;
  ~ScopedEnv() {
    set_env(name_, old_ ? old_->c_str() : nullptr);
  }

 private:
  const char* name_;
  std::optional<std::string> old_;
};

}  // namespace rz::test
