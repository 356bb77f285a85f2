// The program's entry: sets the process up, then picks the mode from the first argument.
#include <cstdio>

#include "core/startup.hpp"
#include "platform/process.hpp"
#include "platform/signals.hpp"

int main(int argc, char** argv) {
  // Before any thread or child exists: a window process, HTTPS peer or page client that goes away
  // must give a write error, never end the launcher.
  rz::platform::ignore_broken_pipe();
  const int code = rz::core::run_program(argc, argv);
  // Worker threads (status server, watchers, pipe readers) may still be blocked in their waits; the
  // process ends here without unwinding under them.
  std::fflush(nullptr);
  rz::platform::exit_process_now(code);
}
