// The app window process as the Windows window tests run it: the real window logic on the Windows
// window, with the service origin and extra CA given on the command line instead of the build's
// settings. The fake web engine (tests/support/fake_webview2/) lies beside it as its loader.
//   rz-window-test-host SERVICE_ORIGIN [CA_FILE] [missing-engine] [locked-down] [browser-log=FILE]
// "missing-engine" makes the engine check fail; "locked-down" sets the engine up as a release
// build does; "browser-log=FILE" writes each url handed to the system's browser to FILE, one a line,
// instead of opening it.
#include <fstream>
#include <string>
#include <string_view>

#include "platform/private_dir.hpp"
#include "platform/process.hpp"
#include "platform/signals.hpp"
#include "ui/web_window_webview2.hpp"
#include "ui/window_process.hpp"

int main(int argc, char** argv) {
  rz::platform::ignore_broken_pipe();
  if (argc < 2) return 2;
  rz::platform::make_new_files_private();  // as the product's main() does
  rz::ui::WindowProcessSetup setup;
  setup.service_origin = argv[1];
  if (argc > 2 && argv[2][0] != '\0') setup.extra_ca_file = argv[2];
  rz::ui::WebView2Setup webview = rz::ui::default_webview2_setup();
  bool missing_engine = false;
  for (int i = 3; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "missing-engine") missing_engine = true;
    if (arg == "locked-down") webview.locked_down = true;
    if (arg.starts_with("browser-log=")) {
      webview.open_in_browser = [file = std::string(arg.substr(12))](const std::string& url) {
        std::ofstream(file, std::ios::app | std::ios::binary) << url << "\n";
      };
    }
  }
  setup.backend = rz::ui::webview2_backend(webview);
  if (missing_engine) setup.backend.engine_available = [] { return false; };
  rz::platform::exit_process_now(rz::ui::run_window_process(setup));
}
