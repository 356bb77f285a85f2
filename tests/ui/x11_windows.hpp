#pragma once
// X11 look-ups shared by the window tests: which process a real window belongs to, which process
// started that one, and the close a window manager sends.
#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <cstdint>
#include <optional>
#include <sstream>
#include <string>

#include "base/read_file.hpp"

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

// The parent process id of `pid` from /proc (0 when it cannot be read).
inline std::uint32_t parent_pid_of(std::uint32_t pid) {
  const std::string text = read_whole_file("/proc/" + std::to_string(pid) + "/stat").value_or("");
  const auto close = text.rfind(')');
  if (close == std::string::npos || close + 2 > text.size()) return 0;
  std::istringstream rest(text.substr(close + 2));
  char state = 0;
  std::uint32_t ppid = 0;
  rest >> state >> ppid;
  return ppid;
}

// The window holding the input focus as the X server has it (0, PointerRoot or a window).
inline Window input_focus(Display* display) {
  Window window = 0;
  int revert = 0;
  XGetInputFocus(display, &window, &revert);
  return window;
}

// What a window manager does when the user clicks the close button.
inline void request_close(Display* display, Window window) {
  XEvent e{};
  e.xclient.type = ClientMessage;
  e.xclient.window = window;
  e.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
  e.xclient.format = 32;
  e.xclient.data.l[0] = static_cast<long>(XInternAtom(display, "WM_DELETE_WINDOW", False));
  e.xclient.data.l[1] = CurrentTime;
  XSendEvent(display, window, False, NoEventMask, &e);
  XFlush(display);
}

// A viewable window of a child process of `parent_pid`, at most `depth` levels below `under` (a window
// manager puts each client window into a frame of its own); 0 when there is none. The window's process
// id goes to `pid` when one is found and `pid` is given.
inline Window child_window(Display* d, Window under, int depth, std::uint32_t parent_pid,
                           std::uint32_t* pid = nullptr) {
  Window root = 0, parent = 0, *children = nullptr;
  unsigned count = 0;
  Window found = 0;
  if (XQueryTree(d, under, &root, &parent, &children, &count) == 0) return 0;
  for (unsigned i = 0; i < count && found == 0; ++i) {
    const auto window_pid = viewable_window_pid(d, children[i]);
    if (window_pid && parent_pid_of(*window_pid) == parent_pid) {
      found = children[i];
      if (pid != nullptr) *pid = *window_pid;
    }
    if (found == 0 && depth > 1) found = child_window(d, children[i], depth - 1, parent_pid, pid);
  }
  if (children != nullptr) XFree(children);
  return found;
}

}  // namespace rz::test
