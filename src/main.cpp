// The program's entry: sets the process up, then picks the mode from the first argument.
#include <cstdio>

#include "core/startup.hpp"
#include "platform/library_search.hpp"
#include "platform/private_dir.hpp"
#include "platform/process.hpp"
#include "platform/signals.hpp"

int main(int argc, char** argv) {
  // First of all: libraries loaded by name come from the system folder only, never from the
  // program's folder or PATH. A system that refuses is not one to run on with the device secret.
  if (!rz::platform::limit_library_search_to_system()) return 1;
  // Before any thread or child exists: a window process, HTTPS peer or page client that goes away
  // must give a write error, never end the launcher.
  rz::platform::ignore_broken_pipe();
  // Also before any thread or library starts: everything the launcher and its window processes create
  // (the web engine's cookie store and cache among it) is for this user alone.
  rz::platform::make_new_files_private();
  const int code = rz::core::run_program(argc, argv);
  // Worker threads (status server, watchers, pipe readers) may still be blocked in their waits; the
  // process ends here without unwinding under them.
  std::fflush(nullptr);
  rz::platform::exit_process_now(code);
}
