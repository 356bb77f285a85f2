#pragma once
// The window toolkit of this system, as start-up uses it: web_window_webkitgtk.cpp on Linux,
// web_window_webview2.cpp on Windows. Each toolkit file defines both functions.
#include "ui/web_window.hpp"

namespace rz::ui {

// The app window backend.
WebWindowBackend toolkit_backend();

// Routes platform::show_warning through the toolkit where it has dialogs of its own; nothing where
// the platform's message box is the toolkit's (Windows).
void install_toolkit_dialogs();

}  // namespace rz::ui
