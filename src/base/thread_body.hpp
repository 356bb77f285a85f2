#pragma once
// Thread bodies that end cleanly whatever they run into (see platform/thread_body.hpp), with the
// failure written to a log as a code.
#include <string_view>
#include <utility>

#include "base/log_sink.hpp"
#include "platform/thread_body.hpp"

namespace rz {

// The form that runs a handler of its own on failure.
using platform::run_thread_body;

// The log line when there is no log: the code on standard error.
void write_thread_failure(LogSink* log, std::string_view code) noexcept;

// Runs `body`. An exception it lets out ends it here: `code` is written to `log` (to standard
// error when `log` is null) and run_thread_body returns normally, so the caller can finish the
// thread's own clean-up. True when the body returned by itself.
template <class Body>
bool run_thread_body(LogSink* log, std::string_view code, Body&& body) noexcept {
  return platform::run_thread_body(std::forward<Body>(body),
                                   [&]() noexcept { write_thread_failure(log, code); });
}

}  // namespace rz
