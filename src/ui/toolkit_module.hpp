#pragma once
// The window toolkit as a shared library of this program's own (Linux): GTK and the web engine with
// their ~180 libraries are loaded only by the process that shows a window, never by the launcher
// before it has spawned one. toolkit_module_webkitgtk.cpp is the library's side, toolkit_posix.cpp
// the executable's. Both are built together from one tree, so the table may carry C++ types.
#include <cstdint>
#include <string_view>

#include "ui/web_window.hpp"

namespace rz::ui {

// The library's file name, beside the executable (the only place it is loaded from).
inline constexpr std::string_view kToolkitModuleFile = "rz-quillmoth-toolkit.so";

// The library's one exported symbol, a ToolkitEntry.
inline constexpr const char* kToolkitEntryName = "rz_quillmoth_toolkit";

// Changes whenever ToolkitModule changes, so that a stale library beside a newer executable is
// refused rather than called.
inline constexpr std::uint32_t kToolkitModuleAbi = 1;

// What the library offers.
struct ToolkitModule {
  std::uint32_t abi = 0;  // kToolkitModuleAbi of the tree it was built from
  // The app window backend.
  WebWindowBackend (*backend)() = nullptr;
  // Opens the display (once); false when the toolkit cannot.
  bool (*open_display)() = nullptr;
  // A desktop message box (see platform::DialogPresenter).
  bool (*show_warning)(std::string_view caption, std::string_view text) = nullptr;
};

// The entry point's type: returns the library's table, valid until the process ends.
using ToolkitEntry = const ToolkitModule* (*)();

}  // namespace rz::ui
