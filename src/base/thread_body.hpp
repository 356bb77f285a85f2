#pragma once
// Thread bodies that end cleanly whatever they run into. An exception leaving a thread's function
// calls std::terminate and takes the whole process down, so every thread we start runs its work
// through run_thread_body.
#include <string_view>
#include <utility>

#include "base/log_sink.hpp"

namespace rz {

// The log line when there is no log: the code on standard error.
void write_thread_failure(LogSink* log, std::string_view code) noexcept;

// Runs `body`. An exception it lets out ends it here: `code` is written to `log` (to standard
// error when `log` is null) and run_thread_body returns normally, so the caller can finish the
// thread's own clean-up. True when the body returned by itself.
template <class Body>
bool run_thread_body(LogSink* log, std::string_view code, Body&& body) noexcept {
  try {
    std::forward<Body>(body)();
    return true;
  } catch (...) {
    write_thread_failure(log, code);
    return false;
  }
}

}  // namespace rz
