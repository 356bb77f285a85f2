#pragma once
// The GTK 3 + WebKitGTK 4.1 toolkit: the app window backend and the desktop message boxes. This
// header names no toolkit type; only web_window_webkitgtk.cpp includes GTK, WebKit and X11.
#include <string_view>

#include "ui/web_window.hpp"

namespace rz::ui {

// The window backend: a GtkWindow holding a WebKitWebView. The engine counts as missing when
// WebKit's web content helper program is not installed beside the library.
WebWindowBackend webkitgtk_backend();

// Initialises GTK on the display (once, X11 preferred); false when no display can be opened.
bool webkitgtk_open_display();

// A GTK message dialog with one OK button (a platform::DialogPresenter): false without a display.
bool webkitgtk_show_warning(std::string_view caption, std::string_view text);

}  // namespace rz::ui
