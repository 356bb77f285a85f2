#pragma once
// The window toolkit of this system, as start-up uses it: web_window_webkitgtk.cpp on Linux,
// web_window_webview2.cpp on Windows. Each toolkit file defines both functions.
#include <optional>
#include <string>
#include <string_view>

#include "ui/web_window.hpp"

namespace rz::ui {

// The app window backend.
WebWindowBackend toolkit_backend();

// Routes platform::show_warning through the toolkit where it has dialogs of its own; nothing where
// the platform's message box is the toolkit's (Windows).
void install_toolkit_dialogs();

// The launcher log's word for a session without a display the toolkit can open.
inline constexpr std::string_view kNoDisplay = "no-display";

// Why this session can show no window, in one English sentence for standard error, or empty when a
// display is there (always empty where every session has one: Windows). It may open the display to
// find out, so it is asked only once a window has failed.
std::optional<std::string> toolkit_display_problem();

}  // namespace rz::ui
