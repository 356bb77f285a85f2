// Picks the mode from the first argument and nothing else.
#include <cstdio>

#include "core/startup.hpp"
#include "platform/process.hpp"

int main(int argc, char** argv) {
  const int code = rz::core::run_program(argc, argv);
  // Worker threads (status server, watchers, pipe readers) may still be blocked in their waits; the
  // process ends here without unwinding under them.
  std::fflush(nullptr);
  rz::platform::exit_process_now(code);
}
