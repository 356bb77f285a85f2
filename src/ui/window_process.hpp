#pragma once
// The app window process ("--webapp-window"): reads WindowRequest lines on standard input, shows each
// allowed url in a web view window, reports the window on standard output with 9-byte frames (a tag
// byte and a little-endian 64-bit value), guards the close while the app has running jobs, and ends
// when the launcher process ends.
#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/clock.hpp"
#include "ui/web_window.hpp"
#include "ui/window_request.hpp"

namespace rz::ui {

inline constexpr char kFrameReady = 'R';
inline constexpr char kFrameMissing = 'M';
inline constexpr std::size_t kFrameSize = 9;
using Frame = std::array<std::byte, kFrameSize>;

Frame make_frame(char tag, std::uint64_t value);
// The tag and value of a frame.
std::pair<char, std::uint64_t> read_frame(const Frame& frame);

// The title of the app window, its questions and the launcher's message boxes.
inline constexpr std::string_view kWindowTitle = "RZ Quillmoth";
inline constexpr int kWindowWidth = 1320;
inline constexpr int kWindowHeight = 880;
inline constexpr int kWindowMinWidth = 360;
inline constexpr int kWindowMinHeight = 420;
inline constexpr std::string_view kUserDataFolder = "embedded-webapp";
inline constexpr std::string_view kBusyMessagePrefix = "rz-busy:";
inline constexpr std::chrono::milliseconds kBusyFallback{3000};
inline constexpr std::string_view kMemberCookie = "rz_member";
inline constexpr std::string_view kSessionPath = "/api/session";
// Written to standard error when the launcher watch or the request reader thread ran into an
// exception (the window process has no log of its own).
inline constexpr std::string_view kLauncherWatchFailed = "launcher-watch-failed";
inline constexpr std::string_view kRequestReaderFailed = "request-reader-failed";
// The page content dying again within this time after a reload ends the window process with
// kExitContentCrashed, so that the launcher starts a new one.
inline constexpr std::chrono::milliseconds kContentCrashWindow{60000};
// A load of the sign-in page (or of where its redirects lead) that fails before the page arrives is
// tried again after each of these delays, with the pairing header again; after the last one the
// window shows the launcher's status page with kSignInFailedFragment, where the page tells the user
// and offers a button that sends kSignInRetryMessage for a new round.
inline constexpr std::array<std::chrono::milliseconds, 3> kSignInRetryDelays{
    std::chrono::milliseconds(500), std::chrono::milliseconds(1000), std::chrono::milliseconds(2000)};
inline constexpr std::string_view kSignInFailedFragment = "#signin-failed";
inline constexpr std::string_view kSignInRetryMessage = "rz-signin-retry";
// Exit codes of the window process: the window was closed, or its page content kept dying.
inline constexpr int kExitWindowClosed = 1;
inline constexpr int kExitContentCrashed = 3;

// The page script that asks the app for its running jobs and answers "rz-busy:SERIAL:COUNT".
std::string busy_check_script(std::uint64_t serial);
// The close question for `count` running jobs.
std::string busy_question_text(std::uint64_t count);
// "rz-busy:SERIAL:COUNT" with two unsigned decimal numbers; empty for any other message.
std::optional<std::pair<std::uint64_t, std::uint64_t>> parse_busy_message(std::string_view text);

// The window's decisions, driven by the event loop. Not thread-safe: every call comes on the loop.
class WindowLogic final : public WebWindowEvents {
 public:
  // `clock` times the content crashes.
  explicit WindowLogic(std::string service_origin, Clock& clock = system_clock())
      : service_origin_(std::move(service_origin)), clock_(clock) {}

  void attach(WebWindow* window) { window_ = window; }

  // A request from the launcher: dropped unless its url is allowed; else it becomes the current URL
  // and is loaded, with the member cookie removed and the pairing header added for the sign-in page.
  void handle_request(const WindowRequest& request);

  void on_close_requested() override;
  // Pages may go anywhere the allowed-URL rule lets the window go. Elsewhere: a link the user clicked
  // to an https url opens in the system's browser, anything else is not loaded. A new window is
  // never made; its url is handled the same way and, when allowed, loaded in this window. A
  // redirect of the sign-in load that still carries the pairing header is loaded afresh without it,
  // unless it leads to the exact sign-in page again.
  NavigationChoice on_navigation(const PageNavigation& navigation) override;
  bool on_main_document(std::string_view url) override;
  // Only from the app's loopback origin or the service (the allowed-URL rule).
  bool on_download(std::string_view url) override;
  // The first time, the page is loaded again (with the pairing header only where the rules give
  // it); a second time within kContentCrashWindow the window closes with crashed_out() set.
  void on_content_ended(std::string_view page_url) override;
  // Taken only from the origin of the current loopback page (the app's or the status page).
  void on_page_message(std::string_view text, std::string_view page_url) override;
  // While the sign-in page is due: tried again (kSignInRetryDelays), then the status page instead.
  // Any other failed load keeps the engine's error page, as a browser would.
  void on_load_failed(std::string_view url) override;
  void on_question_answered(bool yes) override;
  void on_busy_reply(std::uint64_t serial, std::uint64_t count);

  const std::string& current_url() const { return current_url_; }
  std::uint64_t serial() const { return serial_; }
  bool guard_active() const { return guard_ != Guard::kIdle; }
  // The sign-in page has been asked for and has not arrived yet.
  bool sign_in_due() const { return sign_in_due_; }
  bool crashed_out() const { return crashed_out_; }

 private:
  enum class Guard { kIdle, kWaiting, kAsking };
  void close();
  void load_sign_in();

  std::string service_origin_;
  WebWindow* window_ = nullptr;
  Clock& clock_;
  std::string current_url_;
  std::optional<std::string> current_pairing_;
  std::optional<Instant> last_content_end_;
  bool crashed_out_ = false;
  Guard guard_ = Guard::kIdle;
  std::uint64_t serial_ = 0;
  std::uint64_t generation_ = 0;  // counts accepted requests
  // The sign-in page of the current request, with its pairing header, and how its loads have gone.
  std::string sign_in_url_;
  std::optional<std::string> sign_in_header_;
  bool sign_in_due_ = false;
  bool sign_in_failed_shown_ = false;  // the status page stands in for it
  std::size_t sign_in_failures_ = 0;
  std::string status_url_;  // the launcher's status page, as last asked for
};

struct WindowProcessSetup {
  std::string service_origin;
  std::filesystem::path extra_ca_file;
  WebWindowBackend backend;
};

// The window process from its first request to the end of its event loop; returns the exit code for
// the caller to end the process with (kExitWindowClosed, or kExitContentCrashed). Returns early with
// kExitWindowClosed, writing nothing or frame "M", when there is no readable first request, no web
// engine, no data directory or no launcher process.
[[nodiscard]] int run_window_process(const WindowProcessSetup& setup);

// "scheme://authority" of an absolute url; empty when it has none.
std::string_view url_origin(std::string_view url);

}  // namespace rz::ui
