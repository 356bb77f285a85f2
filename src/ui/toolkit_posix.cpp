// The toolkit on Linux, as the executable reaches it: the toolkit library beside the executable,
// loaded the first time a window, a message box or the display check needs it. The launcher itself
// never does before its first window is up, so it starts without GTK and the web engine.
#include <filesystem>
#include <memory>
#include <string>

#include "base/data_dir.hpp"
#include "platform/dialog.hpp"
#include "platform/own_library.hpp"
#include "platform/process.hpp"
#include "ui/toolkit.hpp"
#include "ui/toolkit_module.hpp"

namespace rz::ui {
namespace {

// The library's table, or null when it is missing, cannot be loaded (the toolkit's own libraries are
// not installed) or was built from another tree.
const ToolkitModule* toolkit_module() {
  static const ToolkitModule* const loaded = []() -> const ToolkitModule* {
    auto executable = platform::current_executable();
    if (!executable) return nullptr;
    auto entry =
        platform::load_own_library_entry(executable->parent_path() / kToolkitModuleFile, kToolkitEntryName);
    if (!entry) return nullptr;
    const ToolkitModule* module = reinterpret_cast<ToolkitEntry>(*entry)();
    return module != nullptr && module->abi == kToolkitModuleAbi ? module : nullptr;
  }();
  return loaded;
}

bool module_show_warning(std::string_view caption, std::string_view text) {
  const ToolkitModule* module = toolkit_module();
  return module != nullptr && module->show_warning(caption, text);
}

}  // namespace

WebWindowBackend toolkit_backend() {
  if (const ToolkitModule* module = toolkit_module()) return module->backend();
  // Without the toolkit there is no web engine to show anything with.
  WebWindowBackend missing;
  missing.engine_available = [] { return false; };
  missing.create = [](const WebWindowOptions&, WebWindowEvents&) -> Result<std::unique_ptr<WebWindow>> {
    return fail(kWindowCreate, "the toolkit library cannot be loaded");
  };
  return missing;
}

void install_toolkit_dialogs() { platform::set_dialog_presenter(&module_show_warning); }

std::optional<std::string> toolkit_display_problem() {
  const std::string x11 = process_env("DISPLAY").value_or("");
  const std::string wayland = process_env("WAYLAND_DISPLAY").value_or("");
  if (x11.empty() && wayland.empty()) {
    return "no display: neither DISPLAY nor WAYLAND_DISPLAY is set; start it from a desktop session";
  }
  const ToolkitModule* module = toolkit_module();
  if (module == nullptr) return std::nullopt;  // not a display problem: the window says the engine is missing
  if (!module->open_display()) {
    return "no display: the toolkit cannot open " +
           (x11.empty() ? "WAYLAND_DISPLAY=" + wayland : "DISPLAY=" + x11);
  }
  return std::nullopt;
}

}  // namespace rz::ui
