#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <chrono>
#include <thread>

#include "platform/window_raise.hpp"

namespace rz::platform {
namespace {

// Xlib reports errors (a window that vanished in the meantime) through a process-wide handler whose
// default ends the process; the raise must never do that.
int ignore_x_error(Display*, XErrorEvent*) { return 0; }

class DisplayConnection {
 public:
  DisplayConnection() : display_(XOpenDisplay(nullptr)) {}
  ~DisplayConnection() {
    if (display_ != nullptr) XCloseDisplay(display_);
  }
  DisplayConnection(const DisplayConnection&) = delete;
  DisplayConnection& operator=(const DisplayConnection&) = delete;
  Display* get() const { return display_; }

 private:
  Display* display_;
};

bool read_cardinal(Display* d, Window w, Atom property, Atom type, unsigned long& value) {
  Atom actual = None;
  int format = 0;
  unsigned long count = 0;
  unsigned long after = 0;
  unsigned char* data = nullptr;
  if (XGetWindowProperty(d, w, property, 0, 1, False, type, &actual, &format, &count, &after, &data) !=
      Success) {
    return false;
  }
  const bool ok = data != nullptr && actual == type && format == 32 && count == 1;
  if (ok) value = *reinterpret_cast<unsigned long*>(data);
  if (data != nullptr) XFree(data);
  return ok;
}

bool wm_supports(Display* d, Atom hint) {
  Atom actual = None;
  int format = 0;
  unsigned long count = 0;
  unsigned long after = 0;
  unsigned char* data = nullptr;
  const Atom supported = XInternAtom(d, "_NET_SUPPORTED", False);
  if (XGetWindowProperty(d, DefaultRootWindow(d), supported, 0, 4096, False, XA_ATOM, &actual, &format,
                         &count, &after, &data) != Success) {
    return false;
  }
  bool found = false;
  if (data != nullptr && actual == XA_ATOM && format == 32) {
    const auto* atoms = reinterpret_cast<Atom*>(data);
    for (unsigned long i = 0; i < count; ++i) found = found || atoms[i] == hint;
  }
  if (data != nullptr) XFree(data);
  return found;
}

void send_root_message(Display* d, Window w, Atom type, long l0, long l1, long l2) {
  XEvent event{};
  event.xclient.type = ClientMessage;
  event.xclient.window = w;
  event.xclient.message_type = type;
  event.xclient.format = 32;
  event.xclient.data.l[0] = l0;
  event.xclient.data.l[1] = l1;
  event.xclient.data.l[2] = l2;
  XSendEvent(d, DefaultRootWindow(d), False, SubstructureRedirectMask | SubstructureNotifyMask, &event);
}

bool is_minimized(Display* d, Window w) {
  XWindowAttributes attributes{};
  if (XGetWindowAttributes(d, w, &attributes) == 0) return false;
  if (attributes.map_state != IsViewable) return true;
  const Atom wm_state = XInternAtom(d, "WM_STATE", False);
  unsigned long state = 0;
  return read_cardinal(d, w, wm_state, wm_state, state) && state == IconicState;
}

}  // namespace

RaiseOutcome raise_window(NativeWindow window, std::uint32_t owner_pid) {
  if (window == 0 || owner_pid == 0) return RaiseOutcome::kNotOwned;
  DisplayConnection connection;
  Display* d = connection.get();
  if (d == nullptr) return RaiseOutcome::kFailed;
  auto* previous = XSetErrorHandler(ignore_x_error);
  const auto w = static_cast<Window>(window);

  RaiseOutcome outcome = RaiseOutcome::kNotOwned;
  unsigned long pid = 0;
  if (read_cardinal(d, w, XInternAtom(d, "_NET_WM_PID", False), XA_CARDINAL, pid) && pid == owner_pid) {
    const Atom active = XInternAtom(d, "_NET_ACTIVE_WINDOW", False);
    if (is_minimized(d, w)) XMapRaised(d, w);
    if (wm_supports(d, active)) {
      // Source indication 2: a pager acting for the user, which window managers honour.
      send_root_message(d, w, active, 2, CurrentTime, 0);
      XFlush(d);
      outcome = RaiseOutcome::kFlashed;
      for (int i = 0; i < 10 && outcome != RaiseOutcome::kRaised; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        unsigned long now_active = 0;
        if (read_cardinal(d, DefaultRootWindow(d), active, XA_WINDOW, now_active) && now_active == w) {
          outcome = RaiseOutcome::kRaised;
        }
      }
      if (outcome == RaiseOutcome::kFlashed) {
        const Atom state = XInternAtom(d, "_NET_WM_STATE", False);
        const Atom attention = XInternAtom(d, "_NET_WM_STATE_DEMANDS_ATTENTION", False);
        send_root_message(d, w, state, 1 /* add */, static_cast<long>(attention), 0);
      }
    } else {
      XMapRaised(d, w);
      XSync(d, False);
      XSetInputFocus(d, w, RevertToParent, CurrentTime);
      outcome = RaiseOutcome::kRaised;
    }
    XSync(d, False);
  }
  XSetErrorHandler(previous);
  return outcome;
}

}  // namespace rz::platform
