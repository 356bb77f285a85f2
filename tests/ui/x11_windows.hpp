#pragma once
// X11 look-ups shared by the window tests: which process a real window belongs to.
#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <cstdint>
#include <optional>

namespace rz::test {

// The _NET_WM_PID of `window` when the window is viewable and names its process.
inline std::optional<std::uint32_t> viewable_window_pid(Display* display, Window window) {
  XWindowAttributes attributes{};
  if (XGetWindowAttributes(display, window, &attributes) == 0 || attributes.map_state != IsViewable) {
    return std::nullopt;
  }
  const Atom pid_atom = XInternAtom(display, "_NET_WM_PID", False);
  Atom type = 0;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  std::optional<std::uint32_t> pid;
  if (XGetWindowProperty(display, window, pid_atom, 0, 1, False, XA_CARDINAL, &type, &format, &count, &after,
                         &data) == Success &&
      data != nullptr && count == 1) {
    pid = static_cast<std::uint32_t>(*reinterpret_cast<unsigned long*>(data));
  }
  if (data != nullptr) XFree(data);
  return pid;
}

}  // namespace rz::test
