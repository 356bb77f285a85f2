// The window's start as a user sees it, timed from outside: a program is started and the time to its
// first top-level window mapped on the X display, or to that window showing the status page (its
// dark frame colour at the top-left corner), is printed in milliseconds; then the program and all it
// started are killed. Time it whole-process from outside, the launcher and the peer in turn:
//
//   window_start page PAGE.html                  the status page as the launcher serves it
//   window_start map COMMAND [ARG...]            start to the first window mapped
//   window_start paint COMMAND [ARG...]          start to the page painted in it
//
// e.g. `window_start map build/dev/src/rz-quillmoth` against
// `window_start map build/dev/bench/window_peer /abs/PAGE.html`; each run prints its own figure too.
//
// COMMAND runs in a process group of its own with a fresh HOME (removed afterwards), so every launcher
// start is a first one and none sees another's lock. Needs an X display without a window manager
// (xvfb-run), where a top-level window maps on the root window itself.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "ui/status_page.hpp"

namespace {

using Clock = std::chrono::steady_clock;
constexpr unsigned long kPageFrame = 0x11131a;  // --frame of the status page
constexpr auto kGiveUp = std::chrono::seconds(30);

pid_t start(char** argv, const std::string& home) {
  const pid_t pid = ::fork();
  if (pid != 0) return pid;
  ::setpgid(0, 0);
  ::setenv("HOME", home.c_str(), 1);
  for (const char* name : {"XDG_RUNTIME_DIR", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME"})
    ::unsetenv(name);
  // Nothing to reach: the launcher shows its status page and finds the service refused.
  ::setenv("RZ_DEV_SERVICE_ORIGIN", "https://127.0.0.1:9", 1);
  // The web engine's sandbox cannot start as root in a container (the tests do the same).
  if (::geteuid() == 0) ::setenv("WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS", "1", 1);
  ::execvp(argv[0], argv);
  std::perror(argv[0]);
  ::_exit(127);
}

// Kills the program and everything it started, and reaps them all: this process is their subreaper,
// so whatever is orphaned (the web engine's helpers, a launcher's watcher in a process group of its
// own) becomes its child, is killed in turn, and is counted in this process's time.
void end(pid_t pid) {
  ::kill(-pid, SIGKILL);
  for (;;) {
    const pid_t reaped = ::waitpid(-1, nullptr, WNOHANG);
    if (reaped < 0 && errno == ECHILD) return;
    if (reaped > 0) continue;
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
      std::ifstream status(entry.path() / "status");
      for (std::string line; std::getline(status, line);) {
        if (line.rfind("PPid:", 0) != 0) continue;
        if (std::atoi(line.c_str() + 5) == ::getpid())
          ::kill(std::atoi(entry.path().filename().c_str()), SIGKILL);
        break;
      }
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

bool shows_page(Display* display, Window window) {
  XImage* image = XGetImage(display, window, 5, 5, 1, 1, AllPlanes, ZPixmap);
  if (image == nullptr) return false;
  const unsigned long pixel = XGetPixel(image, 0, 0) & 0xffffff;
  XDestroyImage(image);
  return pixel == kPageFrame;
}

// The first top-level window mapped, or 0 when none came in time.
Window wait_for_map(Display* display, Clock::time_point until) {
  while (Clock::now() < until) {
    while (XPending(display) > 0) {
      XEvent event;
      XNextEvent(display, &event);
      if (event.type == MapNotify && event.xmap.event == DefaultRootWindow(display) &&
          event.xmap.override_redirect == False)
        return event.xmap.window;
    }
    pollfd fd{ConnectionNumber(display), POLLIN, 0};
    ::poll(&fd, 1, 10);
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::strcmp(argv[1], "page") == 0) {
    std::ofstream(argv[2], std::ios::binary) << rz::ui::status_page_html();
    return 0;
  }
  const bool paint = argc >= 3 && std::strcmp(argv[1], "paint") == 0;
  if (argc < 3 || (!paint && std::strcmp(argv[1], "map") != 0)) {
    std::fprintf(stderr, "usage: %s page PAGE.html | map COMMAND [ARG...] | paint COMMAND [ARG...]\n",
                 argv[0]);
    return 2;
  }
  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) {
    std::fprintf(stderr, "no X display\n");
    return 1;
  }
  XSelectInput(display, DefaultRootWindow(display), SubstructureNotifyMask);
  XSync(display, False);

  ::prctl(PR_SET_CHILD_SUBREAPER, 1L, 0L, 0L, 0L);
  std::string home = (std::filesystem::temp_directory_path() / "window-start-XXXXXX").string();
  if (::mkdtemp(home.data()) == nullptr) return 1;
  const auto started = Clock::now();
  const pid_t pid = start(argv + 2, home);
  const auto until = started + kGiveUp;
  const Window window = wait_for_map(display, until);
  bool seen = window != 0;
  if (seen && paint) {
    seen = false;
    while (!seen && Clock::now() < until) {
      seen = shows_page(display, window);
      if (!seen) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }
  const double ms = std::chrono::duration<double, std::milli>(Clock::now() - started).count();
  end(pid);
  XCloseDisplay(display);
  std::error_code ec;
  std::filesystem::remove_all(home, ec);
  if (!seen) {
    std::printf("%s timeout\n", argv[1]);
    return 1;
  }
  std::printf("%s %.1f ms\n", argv[1], ms);
  return 0;
}
