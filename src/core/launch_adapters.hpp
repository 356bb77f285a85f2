#pragma once
// The real pieces of the launch sequence: the service client, install_package, the app window
// record, the command slot, "state.json" and the data directory behind the small
// interfaces of launch_pieces.hpp.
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
#include "download/piecewise_install.hpp"
#include "download/progress.hpp"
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

struct PipelineSettings {
  const DataPaths& paths;
  store::ServiceClient& client;
  const build::PublicKey& package_key;
  std::string launcher_version;
  std::string expected_edition;
  download::ProgressSink& progress;
  Clock& clock;
  // Tried before the full download when set (the piecewise update, which must outlive the
  // installer); the pipeline's log words go to `log` when set.
  download::PiecewiseInstall* piecewise = nullptr;
  LogSink* log = nullptr;
};

class PipelineInstaller final : public Installer {
 public:
  explicit PipelineInstaller(PipelineSettings settings) : settings_(std::move(settings)) {}
  Result<package::Manifest> install(std::string_view secret, const store::PackageOffer& offer,
                                    const LauncherState& state) override;

 private:
  PipelineSettings settings_;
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
  std::optional<ui::UiCommand> wait(Millis limit) override { return slot_.wait_command(limit); }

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

}  // namespace rz::core
