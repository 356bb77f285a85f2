#pragma once
// The pieces the launch sequence drives, as small interfaces: the member service, the installer, the
// installed-files check, the app starter, the app window, the user's commands, the state file, the data
// directory (the log is base/log_sink.hpp's). run_session connects the real ones (launch_adapters.hpp); the
// controller's tests connect fakes, so that every branch of the sequence runs without a network, a disk or a
// display.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/state_store.hpp"
#include "package/manifest.hpp"
#include "store/package_files.hpp"
#include "store/pairing.hpp"
#include "store/service_error.hpp"
#include "ui/status_snapshot.hpp"
#include "vocab/result.hpp"

namespace rz::core {

// The member service's requests, with the device secret the sequence loaded.
class MemberService {
 public:
  virtual ~MemberService() = default;
  // The service origin (the sign-in page lies below it).
  virtual std::string origin() const = 0;
  [[nodiscard]] virtual store::ServiceResult<store::PcCheckAnswer> check_device(std::string_view secret) = 0;
  [[nodiscard]] virtual store::ServiceResult<store::PcStartAnswer> start_pairing(std::string_view secret) = 0;
  [[nodiscard]] virtual store::ServiceResult<store::PcCheckAnswer> check_pairing(
      std::string_view secret, std::string_view pair_code) = 0;
  [[nodiscard]] virtual store::ServiceResult<store::PcCheckAnswer> sign_out(std::string_view secret) = 0;
  [[nodiscard]] virtual store::ServiceResult<store::PcPackageAnswer> fetch_offer(
      std::string_view secret, std::string_view launcher_version,
      const std::optional<package::VersionId>& current) = 0;
  // True when the service took the report; never fails otherwise.
  [[nodiscard]] virtual bool report_integrity(std::string_view secret, std::string_view code,
                                              std::string_view release) = 0;
};

// install_package with everything but the offer and the state already bound.
class Installer {
 public:
  virtual ~Installer() = default;
  // The verified manifest of the version now installed, or install_package's failure.
  [[nodiscard]] virtual Result<package::Manifest> install(std::string_view secret,
                                                          const store::PackageOffer& offer,
                                                          const LauncherState& state) = 0;
  // Installs the installed `version` again from its own package, whatever the service offers now:
  // the signed manifest its folder holds (or `same_version_offer`'s, when given and the folder's own
  // no longer verifies), then the archive that manifest names, from "downloads" when its hash
  // matches, else piecewise from the folder's sound files and ranges of the archive, else whole,
  // asked of the service by that manifest's edition, version and archive hash. The version is not
  // held to highest_worked or bad_versions: it is the one the launcher runs. Fails with
  // "installed-files" when no signed manifest of it is at hand, else with install_package's codes.
  [[nodiscard]] virtual Result<package::Manifest> repair(std::string_view secret,
                                                         const package::VersionId& version,
                                                         const store::PackageOffer* same_version_offer) = 0;
};

enum class CheckDepth {
  kQuick,  // every listed file exists as a regular file of the listed size
  kDeep,   // and its SHA-256 matches
};

// The check of an installed version directory against its own signed manifest.
class InstalledFilesCheck {
 public:
  virtual ~InstalledFilesCheck() = default;
  // The version's verified manifest when the folder still holds what it lists; else a failure.
  [[nodiscard]] virtual Result<package::Manifest> check(const std::filesystem::path& version_dir,
                                                        std::string_view version_name, CheckDepth depth) = 0;
};

// A started app that answered its health address (a runner::RunningApp behind it).
class StartedApp {
 public:
  virtual ~StartedApp() = default;
  // Empty while the app runs; "closed:run:<exit status>" once it has ended by itself.
  [[nodiscard]] virtual std::optional<Failure> ended() = 0;
  // Where a window shows the app: "http://127.0.0.1:" port "/".
  [[nodiscard]] virtual std::string url() const = 0;
  // Asks the app's process group to end and kills it after a grace time; returns when it has ended.
  virtual void stop() = 0;
};

// What starts an installed version's app (runner::AppRunner behind it: ContainedRunner).
class AppStarter {
 public:
  virtual ~AppStarter() = default;
  // Starts the manifest's entry in the version directory and waits for its health address. Fails
  // with "port-busy", "closed:start:<status>", "health-timeout" or the runner's own start failure.
  [[nodiscard]] virtual Result<std::unique_ptr<StartedApp>> start(const std::filesystem::path& version_dir,
                                                                  const package::Manifest& manifest) = 0;
};

enum class WindowStatus {
  kOpen,
  kClosedByUser,  // the user closed it (after the close guard)
  kCrashed,       // the window process ended any other way
};

// The app window the sequence shows its pages in.
class LaunchWindow {
 public:
  virtual ~LaunchWindow() = default;
  // Shows `url` (with the pairing value on the sign-in page), starting a new window process when
  // the old one has ended. Fails with "webapp-start" or "webview-missing".
  [[nodiscard]] virtual Status show(const std::string& url, const std::optional<std::string>& pairing) = 0;
  virtual WindowStatus status() = 0;
  // Starts the window again on the page it showed last.
  [[nodiscard]] virtual Status restart() = 0;
  // Tells the user that no window can be shown (start-up's message for that failure).
  virtual void show_failure(std::string_view code) = 0;
};

// The status snapshot as the sequence publishes it (whole records).
class StatusBoard {
 public:
  virtual ~StatusBoard() = default;
  virtual void publish(ui::StatusSnapshot snapshot) = 0;
};

// The command slot as the sequence waits on it.
class UserCommands {
 public:
  virtual ~UserCommands() = default;
  // The next command with the prompt id it was sent for, waiting at most `limit`; empty when none came.
  [[nodiscard]] virtual std::optional<ui::SentCommand> wait(Millis limit) = 0;
};

class StateFile {
 public:
  virtual ~StateFile() = default;
  virtual LauncherState load() = 0;
  [[nodiscard]] virtual Status save(const LauncherState& state) = 0;
};

// The data directory as the sequence uses it.
class Workspace {
 public:
  virtual ~Workspace() = default;
  // Creates the data folders and removes leftovers of interrupted installs.
  [[nodiscard]] virtual Status prepare() = 0;
  [[nodiscard]] virtual Result<std::string> device_secret() = 0;
  virtual std::filesystem::path version_dir(std::string_view version_name) const = 0;
  // True when versions/<name> is a directory.
  virtual bool installed(std::string_view version_name) const = 0;
  // Moves "versions", "downloads" and "state.json" into "first-start-backup" (replacing an older
  // backup) and makes empty "versions" and "downloads" again.
  [[nodiscard]] virtual Status back_up_for_repair() = 0;
  // Removes version folders not named in `keep_versions`, and every file in "downloads" but the
  // archives (whole or partial) of the versions named in `keep_archives`.
  virtual void remove_unused(const std::vector<std::string>& keep_versions,
                             const std::vector<std::string>& keep_archives) = 0;
};

}  // namespace rz::core
