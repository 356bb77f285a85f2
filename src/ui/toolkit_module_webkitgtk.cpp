// The toolkit library's entry point: the only symbol it exports.
#include "ui/toolkit_module.hpp"
#include "ui/web_window_webkitgtk.hpp"

extern "C" __attribute__((visibility("default"))) const rz::ui::ToolkitModule* rz_quillmoth_toolkit() {
  static const rz::ui::ToolkitModule module{rz::ui::kToolkitModuleAbi, &rz::ui::webkitgtk_backend,
                                            &rz::ui::webkitgtk_open_display, &rz::ui::webkitgtk_show_warning};
  return &module;
}
