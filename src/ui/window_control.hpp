#pragma once
// The launcher's side of the app windows: starting a window process on a request, sending it further
// pages, restarting it when it has ended, the registry of live windows, and raising the newest one
// when a second launcher start asks for it.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/process.hpp"
#include "platform/window_raise.hpp"
#include "ui/window_process.hpp"
#include "ui/window_request.hpp"
#include "vocab/result.hpp"

namespace rz::ui {

inline constexpr std::string_view kWebviewMissing = "webview-missing";
// Written to standard error when a window's frame reader thread ran into an exception.
inline constexpr std::string_view kFrameReaderFailed = "frame-reader-failed";
inline constexpr std::string_view kWindowModeArgument = "--webapp-window";
inline constexpr std::chrono::milliseconds kFirstFrameTimeout{25000};
// How long a window process may take to read one request line. One that stops reading is ended and
// handled like a window that died, so that no caller (holding the record's lock) waits for ever.
inline constexpr std::chrono::milliseconds kRequestWriteLimit{5000};

// How window processes are started: our own executable with "--webapp-window" in the product; tests
// point it at another program.
struct WindowLaunch {
  std::filesystem::path program;
  std::vector<std::string> args{std::string(kWindowModeArgument)};
  std::chrono::milliseconds first_frame_timeout = kFirstFrameTimeout;
  std::chrono::milliseconds request_write_limit = kRequestWriteLimit;
  std::string service_origin;  // for the allowed-URL check before sending
};

// The product's launch settings: the running executable; fails with "webapp-start" when it cannot be
// found.
[[nodiscard]] Result<WindowLaunch> own_window_launch(std::string service_origin);

// Frames read from one window process's output by its reader thread.
class FrameChannel {
 public:
  void push(const Frame& frame);
  void close();
  // The next frame, or empty when the output has closed or `timeout` has passed.
  std::optional<Frame> next(std::chrono::milliseconds timeout);

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<Frame> frames_;
  bool closed_ = false;
};

// One app window process as the launcher keeps it. Lock `mutex` for every use of the other members.
struct WindowRecord {
  std::mutex mutex;
  platform::ChildProcess child;
  std::shared_ptr<FrameChannel> frames;
  platform::NativeWindow handle = 0;  // from frame "R"
  WindowRequest last_request;         // for a restart
};

// Starts a window process showing `request` and waits for its first frame. Fails with
// "webview-missing" (frame "M") or "webapp-start" (url refused, no executable, start or write failed,
// another frame, time-out or closed output); the child is ended and reaped on every failure.
[[nodiscard]] Result<std::shared_ptr<WindowRecord>> start_window(const WindowLaunch& launch,
                                                                 const WindowRequest& request);

// Shows `request` in the record's window: sends it to the running process, or starts a new process
// with it when the old one has ended or cannot be written to. Fails with "webapp-start" (url refused)
// or start_window's failure; the record keeps its old process then.
[[nodiscard]] Status show_page(const WindowLaunch& launch, WindowRecord& record,
                               const WindowRequest& request);

// True while the record's window process runs.
bool window_running(WindowRecord& record);

// The process-wide list of windows, newest last, held by weak references so that a released record
// drops out. Dead entries are pruned whenever one is added or the list is searched.
class WindowRegistry {
 public:
  [[nodiscard]] Status add(const std::shared_ptr<WindowRecord>& record);
  // The newest live record, or empty.
  std::shared_ptr<WindowRecord> newest();
  std::size_t live_count();

  void begin_shutdown() { shutting_down_.store(true); }
  bool shutting_down() const { return shutting_down_.load(); }

 private:
  void prune();

  std::mutex mutex_;
  std::vector<std::weak_ptr<WindowRecord>> entries_;
  std::atomic<bool> shutting_down_{false};
};

enum class ActivationOutcome { kNothing, kRaised, kFlashed, kNotOwned, kRestartFailed };

// Brings the newest window to the front (the activation watcher's work): nothing while shutting down
// or with no live window; a window whose process has ended is started again with its last request;
// the window is raised only if it belongs to the record's process.
ActivationOutcome activate_newest_window(WindowRegistry& registry, const WindowLaunch& launch);

}  // namespace rz::ui
