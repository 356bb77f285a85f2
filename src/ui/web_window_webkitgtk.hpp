#pragma once
// The GTK 3 + WebKitGTK 4.1 toolkit: the app window backend and the desktop message boxes. This
// header names no toolkit type; only web_window_webkitgtk.cpp includes GTK, WebKit and X11.
#include "ui/web_window.hpp"

namespace rz::ui {

// The window backend: a GtkWindow holding a WebKitWebView. The engine counts as missing when
// WebKit's web content helper program is not installed beside the library.
WebWindowBackend webkitgtk_backend();

// Makes platform::show_warning use a GTK message dialog whenever a display can be opened.
void install_webkitgtk_dialogs();

}  // namespace rz::ui
