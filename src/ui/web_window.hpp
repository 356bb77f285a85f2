#pragma once
// The app window as the window process logic sees it: one top-level window holding one web view,
// and its event loop. A toolkit backend implements it (web_window_webkitgtk.cpp on Linux,
// web_window_webview2.cpp on Windows); everything the window decides lives in window_process.* and is
// portable.
//
// Every method is called on the event loop's thread except post(), which any thread may call.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.hpp"
#include "platform/window_raise.hpp"

namespace rz::ui {

// The web view could not be made although its engine is there.
inline constexpr std::string_view kWebviewCreate = "webview-create";

// What the web view reports to the logic, always on the event loop's thread.
class WebWindowEvents {
 public:
  virtual ~WebWindowEvents() = default;
  // The user asked to close the window (title bar, window manager, Alt+F4). The window stays open
  // until the logic calls close().
  virtual void on_close_requested() = 0;
  // A page called window.ipc.postMessage(text). The backend defines window.ipc on every top-level
  // page before any page script runs.
  virtual void on_page_message(std::string_view text) = 0;
  // The answer to ask_question(): true for Yes.
  virtual void on_question_answered(bool yes) = 0;
};

struct WebWindowOptions {
  std::string title;
  int width = 0;  // inner size in logical pixels
  int height = 0;
  int min_width = 0;
  int min_height = 0;
  std::filesystem::path user_data_dir;
  // An extra CA certificate file (development and test builds only; empty otherwise). A server
  // certificate that chains to it is accepted for its host.
  std::filesystem::path extra_ca_file;
};

class WebWindow {
 public:
  virtual ~WebWindow() = default;

  // The native top-level window handle the launcher raises (X11 window id, HWND); 0 when the
  // toolkit runs without one.
  virtual platform::NativeWindow native_handle() const = 0;

  // Loads `url`; with `pair_header` the request carries "x-rz-desktop-pair" set to it.
  virtual void navigate(const std::string& url, const std::optional<std::string>& pair_header) = 0;

  // Deletes every cookie named `name` that the web view would send to `url`, then calls `done`.
  virtual void delete_cookies(const std::string& url, const std::string& name,
                              std::function<void()> done) = 0;

  // Starts `script` in the current page; false when it cannot be started.
  virtual bool run_script(const std::string& script) = 0;

  // Shows a warning question (Yes/No, No as the default) over the window; the answer arrives through
  // WebWindowEvents::on_question_answered. "No" when the question is dismissed.
  virtual void ask_question(const std::string& caption, const std::string& text) = 0;

  // Runs `task` on the event loop's thread. Safe from any thread.
  virtual void post(std::function<void()> task) = 0;
  // Runs `task` on the event loop's thread after `delay`.
  virtual void post_after(std::chrono::milliseconds delay, std::function<void()> task) = 0;

  // Closes the window and ends run().
  virtual void close() = 0;

  // The event loop; returns after close().
  virtual void run() = 0;
};

// The failure of a backend that cannot make its window (no display).
inline constexpr std::string_view kWindowCreate = "window-create";

// A toolkit backend: whether its web engine can be used at all, and how to make the window.
struct WebWindowBackend {
  // False when the web engine is missing (the launcher then tells the user to install it).
  std::function<bool()> engine_available;
  // Creates and shows the window; fails with kWindowCreate.
  std::function<Result<std::unique_ptr<WebWindow>>(const WebWindowOptions&, WebWindowEvents&)> create;
};

}  // namespace rz::ui
