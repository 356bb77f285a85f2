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

#include "platform/window_raise.hpp"
#include "vocab/result.hpp"

namespace rz::ui {

// The web view could not be made although its engine is there.
inline constexpr std::string_view kWebviewCreate = "webview-create";

// A navigation that a page started (a link, a script, a form, a redirect) or a request for a new
// window, as the backend sees it before the request is sent.
struct PageNavigation {
  std::string url;
  bool user_clicked = false;         // a link the user clicked, not one a script followed
  bool new_window = false;           // target="_blank", window.open()
  bool redirect = false;             // the server redirected a load
  bool carries_pair_header = false;  // a redirect of a load that was sent with the pairing header
};

enum class NavigationChoice {
  kLoad,           // let it go on
  kIgnore,         // do not load it
  kOpenInBrowser,  // do not load it here; hand the url to the system's browser
  kLoadAfresh,     // do not load it as it is; load the url in the window as a new plain request
};

// What the web view reports to the logic, always on the event loop's thread.
class WebWindowEvents {
 public:
  virtual ~WebWindowEvents() = default;
  // A navigation the page started, or a new window it asks for (the backend never opens one).
  virtual NavigationChoice on_navigation(const PageNavigation& navigation) = 0;
  // The main document of the window arrived from `url` (after any redirects): false keeps it out.
  virtual bool on_main_document(std::string_view url) = 0;
  // A download from `url` is about to start: true lets the user choose where to save it, false
  // cancels it before anything is written.
  virtual bool on_download(std::string_view url) = 0;
  // The process that ran the page content ended (crash, out of memory, killed); the view is blank.
  // `page_url` is what the window showed.
  virtual void on_content_ended(std::string_view page_url) = 0;
  // The user asked to close the window (title bar, window manager, Alt+F4). The window stays open
  // until the logic calls close().
  virtual void on_close_requested() = 0;
  // A page called window.ipc.postMessage(text) while the window showed `page_url`. The backend
  // defines window.ipc on every top-level page before any page script runs.
  virtual void on_page_message(std::string_view text, std::string_view page_url) = 0;
  // The answer to ask_question(): true for Yes.
  virtual void on_question_answered(bool yes) = 0;
  // The window's own load of `url` (the last navigate(), or where it led) failed or was cancelled
  // before its document arrived; the engine shows its error page. Loads that a later navigate()
  // replaced, and loads the logic itself turned away, are not reported.
  virtual void on_load_failed(std::string_view url) = 0;
};

struct WebWindowOptions {
  std::string title;
  int width = 0;  // inner size in logical pixels
  int height = 0;
  int min_width = 0;
  int min_height = 0;
  std::filesystem::path user_data_dir;
  // An extra CA certificate file (development and test builds only; empty otherwise). A server
  // certificate that chains to it is accepted for its host, before the first load from that host
  // where the server can be reached, so that the engine's load never meets the certificate error.
  std::filesystem::path extra_ca_file;
};

class WebWindow {
 public:
  virtual ~WebWindow() = default;

  // The native top-level window handle the launcher raises (X11 window id, HWND); 0 when the
  // toolkit runs without one.
  virtual platform::NativeWindow native_handle() const = 0;

  // Loads `url`; with `pair_header` the request carries "x-rz-desktop-pair" set to it. With an
  // extra CA, an https server not yet accepted is first checked against it (see WebWindowOptions).
  virtual void navigate(const std::string& url, const std::optional<std::string>& pair_header) = 0;

  // Deletes every cookie named `name` that the web view would send to `url`, then calls `done`.
  virtual void delete_cookies(const std::string& url, const std::string& name,
                              std::function<void()> done) = 0;

  // Hands `url` to the system's default browser (nothing is loaded in the window).
  virtual void open_in_browser(const std::string& url) = 0;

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
