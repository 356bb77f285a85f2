#include "core/session.hpp"

#include "core/launch_adapters.hpp"
#include "core/launch_sequence.hpp"
#include "core/snapshot_progress.hpp"
#include "core/startup.hpp"
#include "package/installed_files.hpp"
#include "platform/dialog.hpp"
#include "runner/app_runner.hpp"
#include "small_update/piecewise_update.hpp"
#include "ui/status_server.hpp"

namespace rz::core {
namespace {

// The runner's app, shared with the uninstall watcher, which stops it from its own thread before the
// process ends.
struct SharedApp {
  std::mutex mutex;
  runner::RunningApp app;
};

class RunnerApp final : public RunningApp {
 public:
  RunnerApp(std::shared_ptr<SharedApp> app, std::shared_ptr<ShutdownActions> shutdown)
      : app_(std::move(app)), shutdown_(std::move(shutdown)) {}
  ~RunnerApp() override { stop(); }

  std::optional<Failure> ended() override {
    std::lock_guard lock(app_->mutex);
    return app_->app.ended();
  }
  void stop() override {
    shutdown_->clear();
    std::lock_guard lock(app_->mutex);
    app_->app.stop();
  }

 private:
  std::shared_ptr<SharedApp> app_;
  std::shared_ptr<ShutdownActions> shutdown_;
};

class ContainedRunner final : public AppRunner {
 public:
  ContainedRunner(const DataPaths& paths, LogSink& log, std::string launcher_version,
                  std::shared_ptr<ShutdownActions> shutdown)
      : paths_(paths),
        runner_(log, system_clock(), runner::RunnerSettings{.launcher_version = std::move(launcher_version)}),
        shutdown_(std::move(shutdown)) {}

  Result<std::unique_ptr<RunningApp>> start(const std::filesystem::path& version_dir,
                                            const package::Manifest& manifest) override {
    auto started = runner_.start(runner::app_launch(paths_, version_dir, manifest));
    if (!started) return fail(started.error());
    auto shared = std::make_shared<SharedApp>();
    shared->app = std::move(*started);
    shutdown_->set([weak = std::weak_ptr<SharedApp>(shared)] {
      if (auto app = weak.lock()) {
        std::lock_guard lock(app->mutex);
        app->app.stop();
      }
    });
    return std::unique_ptr<RunningApp>(std::make_unique<RunnerApp>(std::move(shared), shutdown_));
  }

 private:
  const DataPaths& paths_;
  runner::AppRunner runner_;
  std::shared_ptr<ShutdownActions> shutdown_;
};

class ManifestCheck final : public InstalledFilesCheck {
 public:
  explicit ManifestCheck(const build::PublicKey& key) : key_(key) {}
  Result<package::Manifest> check(const std::filesystem::path& version_dir, std::string_view,
                                  CheckDepth depth) override {
    package::InstalledFilesOptions options;
    options.depth = depth == CheckDepth::kDeep ? package::FileCheckDepth::kDeep : package::FileCheckDepth::kQuick;
    return package::check_installed_files(version_dir, key_, options);
  }

 private:
  const build::PublicKey& key_;
};

}  // namespace

void run_session(LauncherSession& session) {
  const LauncherConfig& config = session.config;
  ClientService service(*session.service);
  SnapshotProgress progress(*session.snapshot);
  // One piecewise update for the run: updates take files from the installed versions, and the
  // repair of a damaged version fetches only its damaged files.
  small_update::PiecewiseUpdate piecewise;
  PipelineInstaller installer(PipelineSettings{.paths = config.paths,
                                               .client = *session.service,
                                               .package_key = config.package_key,
                                               .launcher_version = config.launcher_version,
                                               .expected_edition = std::string(build::edition()),
                                               .progress = progress,
                                               .clock = system_clock(),
                                               .piecewise = &piecewise,
                                               .log = session.log.get()});
  ManifestCheck check(config.package_key);
  ContainedRunner runner(config.paths, *session.log, config.launcher_version, session.shutdown);
  RecordWindow window(session.window_launch, session.first_window, [](std::string_view code) {
    platform::show_warning(ui::kWindowTitle, first_window_failure_text(code));
  });
  SharedBoard board(*session.snapshot);
  SlotCommands commands(*session.commands);
  FileState state(config.paths.state_json);
  DiskWorkspace workspace(config.paths);

  const LaunchPieces pieces{service, system_clock(), installer, check,     runner, window,
                            board,   commands,       state,     workspace, *session.log};
  const LaunchSettings settings{config.launcher_version, ui::status_page_url(session.port, session.token)};
  run_launch_sequence(pieces, settings);
}

}  // namespace rz::core
