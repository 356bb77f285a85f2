// The app window process as the window tests run it: the real window logic and toolkit backend, with
// the service origin and extra CA given on the command line instead of the build's settings, so that
// a test's HTTPS server on a port of its own can play the member service.
//   rz-window-test-host SERVICE_ORIGIN [CA_FILE] [missing-engine]
// "missing-engine" makes the engine check fail, for the frame the launcher gets on such a machine.
#include <string>

#include "platform/private_dir.hpp"
#include "platform/process.hpp"
#include "platform/signals.hpp"
#include "ui/web_window_webkitgtk.hpp"
#include "ui/window_process.hpp"

int main(int argc, char** argv) {
  // As the launcher's own entry does for its window mode.
  rz::platform::ignore_broken_pipe();
  if (argc < 2) return 2;
  rz::platform::make_new_files_private();  // as the product's main() does
  rz::ui::WindowProcessSetup setup;
  setup.service_origin = argv[1];
  if (argc > 2 && argv[2][0] != '\0') setup.extra_ca_file = argv[2];
  setup.backend = rz::ui::webkitgtk_backend();
  if (argc > 3 && std::string(argv[3]) == "missing-engine")
    setup.backend.engine_available = [] { return false; };
  rz::platform::exit_process_now(rz::ui::run_window_process(setup));
}
