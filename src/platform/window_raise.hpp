#pragma once
// Bringing another process's top-level window to the front.
//
// Windows: GetWindowThreadProcessId for the owner check, ShowWindowAsync(SW_RESTORE) when minimized,
// SetForegroundWindow, and FlashWindowEx(FLASHW_TRAY, 3 flashes) when the foreground is refused.
// X11: the owner check reads _NET_WM_PID; a minimized or unmapped window is mapped again; with a
// window manager that supports it, the window is activated through _NET_ACTIVE_WINDOW and, when it
// does not become the active window, marked _NET_WM_STATE_DEMANDS_ATTENTION (the flash); without a
// window manager it is raised and given the input focus directly.
#include <cstdint>

namespace rz::platform {

// A native top-level window handle: HWND on Windows, the X11 window id on X11; 0 is none.
using NativeWindow = std::uint64_t;

enum class RaiseOutcome {
  kRaised,    // the window is in front
  kFlashed,   // bringing it to the front was refused; its attention flag / taskbar button flashes
  kNotOwned,  // the window does not exist or belongs to another process: left alone
  kFailed,    // no display connection
};

// Raises `window` only if it belongs to process `owner_pid`.
RaiseOutcome raise_window(NativeWindow window, std::uint32_t owner_pid);

}  // namespace rz::platform
