#include "runner/app_runner.hpp"

#include <algorithm>
#include <array>
#include <atomic>
#include <mutex>
#include <system_error>
#include <thread>

#include "base/build_config.hpp"
#include "base/capped_file.hpp"
#include "base/loopback_url.hpp"
#include "base/thread_body.hpp"
#include "base/utf8.hpp"
#include "platform/app_process.hpp"
#include "platform/python_path.hpp"
#include "platform/socket.hpp"
#include "runner/health_probe.hpp"

namespace rz::runner {
namespace {

constexpr std::string_view kPythonSuffix = ".py";
// A health request that is answered but slowly may take this long (never beyond the time limit).
constexpr Millis kProbeTimeout{2000};
// How often the stop sequence looks whether the tree has ended.
constexpr Millis kStopPoll{25};
// After the tree is killed, its output is read to the end for at most this long (a process that left
// the group may hold the pipe open).
constexpr Millis kOutputDrain{2000};
constexpr Millis kOutputWait{100};
constexpr std::size_t kOutputChunk = std::size_t{64} * 1024;

std::string_view listener_text(platform::ListenerOwner owner) {
  switch (owner) {
    case platform::ListenerOwner::kOther:
      return "another process listens on the port";
    case platform::ListenerOwner::kNone:
      return "nothing listens on the port any more";
    case platform::ListenerOwner::kUnknown:
    case platform::ListenerOwner::kTree:
      break;
  }
  return "the app listens on the port";
}

// Whose listener gave the healthy answer just received at `port`. The system's socket tables are
// read while other sockets come and go, and such a read can miss a line (Linux writes /proc/net/tcp,
// which Wine reads too, a page at a time): a listener that has just answered and is missing from the
// table is looked for again before it counts as gone.
platform::ListenerOwner answering_owner(const platform::AppProcess& process, std::uint16_t port) {
  constexpr int kReads = 3;
  auto owner = process.listener_owner(port);
  for (int read = 1; read < kReads && owner == platform::ListenerOwner::kNone; ++read)
    owner = process.listener_owner(port);
  return owner;
}

// UTF-8 on both systems (path::string() is the ANSI code page on Windows and throws for what it
// cannot hold).
std::string utf8_of(const std::filesystem::path& path) {
  const std::u8string text = path.u8string();
  return {text.begin(), text.end()};
}

bool ends_with(std::string_view text, std::string_view suffix) {
  return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

}  // namespace

std::string closed_start_code(int exit_status) {
  return std::string(kClosedStartPrefix) + std::to_string(exit_status);
}
std::string closed_run_code(int exit_status) {
  return std::string(kClosedRunPrefix) + std::to_string(exit_status);
}

AppLaunch app_launch(const DataPaths& paths, const std::filesystem::path& version_dir,
                     const package::Manifest& manifest) {
  return AppLaunch{.version_dir = version_dir,
                   .entry = manifest.entry,
                   .health = manifest.health,
                   .app_data_dir = paths.data,
                   .output_log = paths.webapp_log};
}

struct RunningApp::Impl {
  Impl(LogSink& run_log, Clock& run_clock, Millis stop_grace, std::uint16_t app_port,
       platform::AppProcess app, std::filesystem::path log_file)
      : log(run_log),
        clock(run_clock),
        grace(stop_grace),
        port(app_port),
        process(std::move(app)),
        output_log(std::move(log_file)) {
    pump = std::thread([this] { copy_output(); });
  }
  ~Impl() { stop(); }

  LogSink& log;
  Clock& clock;
  Millis grace;
  std::uint16_t port;
  platform::AppProcess process;
  std::filesystem::path output_log;
  std::thread pump;
  std::atomic<bool> draining{false};
  bool stopped = false;
  std::optional<int> own_exit;     // the exit status when the program ended before stop()
  std::optional<int> stop_status;  // the exit status the program ended with, once stopped

  // The app's output, chunk by chunk, into the capped log, until every writer has closed the pipe.
  // A failure loses the output from there on (the log hears of it); the app itself is not affected.
  void copy_output() {
    run_thread_body(&log, kEventWebappLogLost, [&] {
      std::vector<std::byte> buffer(kOutputChunk);
      std::optional<Instant> drain_until;
      while (true) {
        const auto chunk = process.read_output(buffer, kOutputWait);
        if (chunk.bytes > 0) {
          append_capped(output_log,
                        std::string_view(reinterpret_cast<const char*>(buffer.data()), chunk.bytes));
        }
        if (chunk.ended) return;
        if (draining.load()) {
          const Instant now = clock.now();
          if (!drain_until) drain_until = now + kOutputDrain;
          if (now >= *drain_until) return;
        }
      }
    });
  }

  std::optional<int> stop() {
    if (stopped) return stop_status;
    stopped = true;
    own_exit = process.exit_status();
    // The end of its input first, the app's cue to save and end; SIGTERM beside it on POSIX.
    process.request_end();
    const Instant deadline = clock.now() + grace;
    while (process.tree_alive() && clock.now() < deadline) clock.sleep_for(kStopPoll);
    process.kill_tree();
    draining = true;
    if (pump.joinable()) pump.join();
    stop_status = process.wait_for_exit(kOutputDrain);
    // Dropping the process waits until every process of the tree is gone.
    process = platform::AppProcess();
    return stop_status;
  }

  std::optional<Failure> ended() const {
    const std::optional<int> status = stopped ? own_exit : process.exit_status();
    if (!status) return std::nullopt;
    return Failure{closed_run_code(*status), {}};
  }
};

RunningApp::RunningApp() = default;
RunningApp::~RunningApp() = default;
RunningApp::RunningApp(RunningApp&& other) noexcept = default;
RunningApp& RunningApp::operator=(RunningApp&& other) noexcept = default;

std::uint16_t RunningApp::port() const { return impl_ ? impl_->port : 0; }
std::string RunningApp::url() const { return loopback_url(port(), "/"); }
std::uint32_t RunningApp::pid() const { return impl_ && !impl_->stopped ? impl_->process.pid() : 0; }

std::optional<Failure> RunningApp::ended() const { return impl_ ? impl_->ended() : std::nullopt; }

std::optional<Failure> RunningApp::wait_ended(Millis timeout) {
  if (!impl_) return std::nullopt;
  if (!impl_->stopped) (void)impl_->process.wait_for_exit(timeout);
  return impl_->ended();
}

std::optional<int> RunningApp::stop() { return impl_ ? impl_->stop() : std::nullopt; }

AppRunner::AppRunner(LogSink& log, Clock& clock, RunnerSettings settings)
    : log_(log), clock_(clock), settings_(std::move(settings)) {
  if (settings_.launcher_version.empty()) settings_.launcher_version = std::string(build::launcher_version());
}

Result<RunningApp> AppRunner::start(const AppLaunch& launch) {
  const std::uint16_t port = launch.health.port;
  if (platform::connect_loopback_v4(port)) return fail(kPortBusy, std::to_string(port));

  auto start_failed = [this](Failure failure) {
    log_.write(kEventHealthFailed);
    return fail(std::move(failure));
  };

  platform::AppCommand command;
  const std::filesystem::path entry = launch.version_dir / path_from_utf8(launch.entry.file);
  if (ends_with(launch.entry.file, kPythonSuffix)) {
    // Looked up at each start (a few file checks): Python installed since the last start counts.
    const platform::PythonLookup python = platform::find_python();
    if (!python.found) {
      // The log names what was looked for, so that a user's report tells what to install.
      log_.write(std::string(kAppStart) + ": no Python; looked for " + python.looked_for);
      return start_failed(Failure{std::string(kAppStart), "no Python: looked for " + python.looked_for});
    }
    command.program = python.found->program;
    command.args = python.found->args;
    command.args.push_back(utf8_of(entry));
    command.environment = python.found->environment;
  } else {
    // Archives carry no mode bits: the verified entry file is made executable for its owner only.
    std::error_code ec;
    std::filesystem::permissions(entry, std::filesystem::perms::owner_exec,
                                 std::filesystem::perm_options::add, ec);
    if (ec) return start_failed(Failure{std::string(kAppStart), utf8_of(entry) + ": " + ec.message()});
    command.program = entry;
  }
  command.args.insert(command.args.end(), launch.entry.args.begin(), launch.entry.args.end());
  command.working_directory = launch.version_dir;
  const std::pair<std::string, std::string> environment[] = {
      {"RZ_APP_DATA_DIR", utf8_of(launch.app_data_dir)},
      {"RZ_APP_PORT", std::to_string(port)},
      {"RZ_LAUNCHER_VERSION", settings_.launcher_version},
      // Nothing may be written into a checked version directory.
      {"PYTHONDONTWRITEBYTECODE", "1"},
  };
  command.environment.insert(command.environment.end(), std::begin(environment), std::end(environment));

  auto process = platform::AppProcess::start(command);
  if (!process) return start_failed(Failure{std::string(kAppStart), process.error().detail});
  // The app runs without the containment of a job of its own; the runner ends its tree itself.
  if (process->job_unavailable()) log_.write(kEventJobUnavailable);

  RunningApp app;
  app.impl_ = std::make_unique<RunningApp::Impl>(log_, clock_, settings_.stop_grace, port,
                                                 std::move(*process), launch.output_log);
  RunningApp::Impl& running = *app.impl_;
  const Instant started = clock_.now();
  while (true) {
    if (const auto status = running.process.exit_status()) {
      running.stop();
      return start_failed(Failure{closed_start_code(*status), {}});
    }
    const Instant asked = clock_.now();
    const Millis spent = std::chrono::duration_cast<Millis>(asked - started);
    if (spent >= settings_.health_limit) {
      running.stop();
      return start_failed(Failure{std::string(kHealthTimeout), {}});
    }
    const bool healthy = is_healthy(
        probe_health(port, launch.health.path, std::min(kProbeTimeout, settings_.health_limit - spent)));
    // A program that ended cannot be the one that answered.
    if (const auto status = running.process.exit_status()) {
      running.stop();
      return start_failed(Failure{closed_start_code(*status), {}});
    }
    if (healthy) {
      // The answer counts only from the app's own listener: another local user may have taken the
      // port between the check above and the app's bind.
      const auto owner = answering_owner(running.process, port);
      if (owner == platform::ListenerOwner::kTree) return app;
      // A system that cannot tell whose the listener is (Wine) does not stop the app.
      if (owner == platform::ListenerOwner::kUnknown) {
        log_.write(kEventPortOwnerUnknown);
        return app;
      }
      running.stop();
      return start_failed(Failure{std::string(kPortTaken), std::string(listener_text(owner))});
    }
    const Millis until_next =
        settings_.health_interval - std::chrono::duration_cast<Millis>(clock_.now() - asked);
    if (until_next > Millis::zero()) clock_.sleep_for(until_next);
  }
}

}  // namespace rz::runner
