#pragma once
// Thread bodies that end cleanly whatever they run into. An exception leaving a thread's function
// calls std::terminate and takes the whole process down, so every thread the launcher starts runs its
// work through run_thread_body (this form, or base/thread_body.hpp's, which logs a code).
#include <utility>

namespace rz::platform {

// Runs `body`. An exception it lets out ends it here: `on_failure` runs (it must not throw) and
// run_thread_body returns normally, so the caller can finish the thread's own clean-up. True when
// the body returned by itself.
template <class Body, class OnFailure>
bool run_thread_body(Body&& body, OnFailure&& on_failure) noexcept {
  try {
    std::forward<Body>(body)();
    return true;
  } catch (...) {
    std::forward<OnFailure>(on_failure)();
    return false;
  }
}

}  // namespace rz::platform
