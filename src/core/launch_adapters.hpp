#pragma once
// The real pieces of the launch sequence: the service client, install_package, the installed-files
// check, the app runner, the app window record, the command slot, "state.json" and the data
// directory behind the small interfaces of launch_pieces.hpp; and run_session, which connects them
// over what start-up built.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/build_config.hpp"
#include "base/data_dir.hpp"
#include "base/log_sink.hpp"
#include "core/launch_pieces.hpp"
#include "core/launcher_log.hpp"
#include "core/session.hpp"
#include "download/install_package.hpp"
#include "runner/app_runner.hpp"
#include "store/service_client.hpp"
#include "ui/window_control.hpp"

namespace rz::core {

class ClientService final : public MemberService {
 public:
  explicit ClientService(store::ServiceClient& client) : client_(client) {}

  std::string origin() const override { return client_.origin(); }
  store::ServiceResult<store::PcCheckAnswer> check_device(std::string_view secret) override;
  store::ServiceResult<store::PcStartAnswer> start_pairing(std::string_view secret) override;
  store::ServiceResult<store::PcCheckAnswer> check_pairing(std::string_view secret,
                                                           std::string_view pair_code) override;
  store::ServiceResult<store::PcCheckAnswer> sign_out(std::string_view secret) override;
  store::ServiceResult<store::PcPackageAnswer> fetch_offer(
      std::string_view secret, std::string_view launcher_version,
      const std::optional<package::VersionId>& current) override;
  bool report_integrity(std::string_view secret, std::string_view code, std::string_view release) override;

 private:
  store::ServiceClient& client_;
};

class PipelineInstaller final : public Installer {
 public:
  // The settings (and the piecewise update they name) must outlive the installer.
  explicit PipelineInstaller(download::InstallSettings settings) : settings_(std::move(settings)) {}
  Result<package::Manifest> install(std::string_view secret, const store::PackageOffer& offer,
                                    const LauncherState& state) override;
  Result<package::Manifest> repair(std::string_view secret, const package::VersionId& version,
                                   const store::PackageOffer* same_version_offer) override;

 private:
  download::InstallSettings settings_;
};

// The installed-files check of package::check_installed_files with the run's package key.
class ManifestCheck final : public InstalledFilesCheck {
 public:
  explicit ManifestCheck(const build::PublicKey& key) : key_(key) {}
  Result<package::Manifest> check(const std::filesystem::path& version_dir, std::string_view version_name,
                                  CheckDepth depth) override;

 private:
  const build::PublicKey& key_;
};

// The runner's app in its process group. While an app runs, the shutdown actions stop it, so that
// the uninstall watcher can end it from its own thread before the process ends.
class ContainedRunner final : public AppStarter {
 public:
  ContainedRunner(const DataPaths& paths, LogSink& log, std::string launcher_version,
                  std::shared_ptr<ShutdownActions> shutdown);

  Result<std::unique_ptr<StartedApp>> start(const std::filesystem::path& version_dir,
                                            const package::Manifest& manifest) override;

 private:
  const DataPaths& paths_;
  runner::AppRunner runner_;
  std::shared_ptr<ShutdownActions> shutdown_;
};

// The window record start-up made for the first window; a process that has ended with the window
// process's own exit code was closed by the user, any other end is a crash.
class RecordWindow final : public LaunchWindow {
 public:
  // `tell_user` shows the message for a window failure code.
  RecordWindow(ui::WindowLaunch launch, std::shared_ptr<ui::WindowRecord> record,
               std::function<void(std::string_view code)> tell_user);

  Status show(const std::string& url, const std::optional<std::string>& pairing) override;
  WindowStatus status() override;
  Status restart() override;
  void show_failure(std::string_view code) override;

 private:
  ui::WindowLaunch launch_;
  std::shared_ptr<ui::WindowRecord> record_;
  std::function<void(std::string_view)> tell_user_;
};

// The exit code of the app window process when its event loop returns (the user closed it).
inline constexpr int kWindowClosedExitCode = ui::kExitWindowClosed;

class SharedBoard final : public StatusBoard {
 public:
  explicit SharedBoard(ui::SharedSnapshot& snapshot) : snapshot_(snapshot) {}
  void publish(ui::StatusSnapshot snapshot) override { snapshot_.publish(std::move(snapshot)); }

 private:
  ui::SharedSnapshot& snapshot_;
};

class SlotCommands final : public UserCommands {
 public:
  explicit SlotCommands(ui::CommandSlot& slot) : slot_(slot) {}
  std::optional<ui::SentCommand> wait(Millis limit) override { return slot_.wait_command(limit); }

 private:
  ui::CommandSlot& slot_;
};

class FileState final : public StateFile {
 public:
  explicit FileState(std::filesystem::path state_json) : path_(std::move(state_json)) {}
  LauncherState load() override;
  Status save(const LauncherState& state) override;

 private:
  std::filesystem::path path_;
};

class DiskWorkspace final : public Workspace {
 public:
  explicit DiskWorkspace(const DataPaths& paths) : paths_(paths) {}
  Status prepare() override;
  Result<std::string> device_secret() override;
  std::filesystem::path version_dir(std::string_view version_name) const override;
  bool installed(std::string_view version_name) const override;
  Status back_up_for_repair() override;
  void remove_unused(const std::vector<std::string>& keep_versions,
                     const std::vector<std::string>& keep_archives) override;

 private:
  const DataPaths& paths_;
};

// Runs the launch controller over the session's real pieces; returns when the launcher is to end.
void run_session(LauncherSession& session);

}  // namespace rz::core
