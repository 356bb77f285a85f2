#pragma once
// The web app runner: starts an installed version's entry program inside a contained process tree
// (platform/app_process.hpp), sends its output to the web app log, waits for its health address and
// then watches it until it ends or is stopped.
//
// A start, in order: the health port must be free on 127.0.0.1 (kPortBusy); the entry program is
// started with the version directory as working directory ("*.py" through the Python interpreter
// found at each start, platform/python_path.hpp; anything else directly after making the file executable for
// the user); then "http://127.0.0.1:<port><path>" is asked with GET every health_interval until a
// 2xx answer (healthy, once the port's listener is found to be the app's own, else kPortTaken; a
// system that cannot tell logs kEventPortOwnerUnknown and counts it healthy), the
// program ends (closed_start_code) or health_limit has passed since the start (kHealthTimeout, the
// app is stopped). Every failure after the port check also writes kEventHealthFailed to the log. A
// failed start leaves nothing of the app running. docs/app-contract.md is what the app can rely on.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/clock.hpp"
#include "base/data_dir.hpp"
#include "base/log_sink.hpp"
#include "package/manifest.hpp"
#include "vocab/failure.hpp"
#include "vocab/result.hpp"

namespace rz::runner {

// Failure codes of a start. A program that ends on its own yields "closed:start:<status>" while
// starting and "closed:run:<status>" once healthy: its exit status as a signed decimal number, -N
// after death by signal N.
inline constexpr std::string_view kPortBusy = "port-busy";            // something listens on the port
inline constexpr std::string_view kHealthTimeout = "health-timeout";  // no healthy answer in time
inline constexpr std::string_view kAppStart = "app-start";  // the program could not be started at all
// A healthy answer came, but the port's listener belongs to a process outside the app's tree.
inline constexpr std::string_view kPortTaken = "port-taken";
inline constexpr std::string_view kClosedStartPrefix = "closed:start:";
inline constexpr std::string_view kClosedRunPrefix = "closed:run:";
// The log word for every start failure after the port check.
inline constexpr std::string_view kEventHealthFailed = "health-failed";
// Logged when copying the app's output into its log had to stop (the app runs on).
inline constexpr std::string_view kEventWebappLogLost = "webapp-log-lost";
// Logged when the system could not tell whose the health port's listener is; the app is taken as
// started.
inline constexpr std::string_view kEventPortOwnerUnknown = "port-owner-unknown";
// Logged when the app runs without a job of its own (Windows: the launcher's job forbids one).
inline constexpr std::string_view kEventJobUnavailable = "job-unavailable";

std::string closed_start_code(int exit_status);
std::string closed_run_code(int exit_status);

// What to start.
struct AppLaunch {
  std::filesystem::path version_dir;  // a version directory that has passed its installed-files check
  package::EntrySpec entry;
  package::HealthSpec health;
  std::filesystem::path app_data_dir;  // given to the app as RZ_APP_DATA_DIR
  std::filesystem::path output_log;    // the app's standard output and error, capped (capped_file.hpp)
};

// The launch of `manifest`'s entry from `version_dir` with the data directory's "data" folder and
// web app log.
AppLaunch app_launch(const DataPaths& paths, const std::filesystem::path& version_dir,
                     const package::Manifest& manifest);

struct RunnerSettings {
  Millis health_limit{120000};   // from the start to the first healthy answer
  Millis health_interval{250};   // between the starts of two health requests
  Millis stop_grace{5000};       // after asking the tree to end, before killing it
  std::string launcher_version;  // RZ_LAUNCHER_VERSION; the build's own when empty
};

// An app that answered healthy. Move-only; destroying it stops the app. Use it from one thread.
class RunningApp {
 public:
  RunningApp();
  ~RunningApp();
  RunningApp(RunningApp&& other) noexcept;
  RunningApp& operator=(RunningApp&& other) noexcept;
  RunningApp(const RunningApp&) = delete;
  RunningApp& operator=(const RunningApp&) = delete;

  std::uint16_t port() const;
  std::uint32_t pid() const;
  // Where a window shows the app: "http://127.0.0.1:" port "/".
  std::string url() const;

  // Does not block: "closed:run:<status>" once the program has ended by itself; empty while it runs
  // and after stop(). What it left behind keeps running until stop() or the destructor.
  std::optional<Failure> ended() const;
  // Waits at most `timeout` for the program to end by itself; ended() afterwards.
  std::optional<Failure> wait_ended(Millis timeout);

  // Closes the app's standard input and (POSIX) sends SIGTERM to its group, kills what is left after
  // stop_grace and waits until the tree is gone and its output is written. The program's exit
  // status (its own, or -9 when it was killed; empty if it could not be read). Safe to call more
  // than once.
  std::optional<int> stop();

 private:
  friend class AppRunner;
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

class AppRunner {
 public:
  // `log` and `clock` must outlive the runner and every RunningApp it returns.
  explicit AppRunner(LogSink& log, Clock& clock = system_clock(), RunnerSettings settings = {});

  // Starts the app and waits until it is healthy (blocking, at most health_limit plus one request).
  // Fails with kPortBusy, kAppStart, "closed:start:<status>", kHealthTimeout or kPortTaken.
  [[nodiscard]] Result<RunningApp> start(const AppLaunch& launch);

 private:
  LogSink& log_;
  Clock& clock_;
  RunnerSettings settings_;
};

}  // namespace rz::runner
