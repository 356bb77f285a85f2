/*
 * Carries out the launch sequence's requests with network calls, processes, a window and files,
 * mostly by forwarding to the store, download, runner and ui functions. run_session builds one
 * object for each piece on its stack, over what the session holds, and hands them together to
 * run_launch_sequence. A started app is shared by the sequence and the shutdown actions through
 * one mutex-guarded SharedApp. Repair and backup hold the longer logic here: the first chooses
 * which signed manifest to install from, the second moves the data folders aside in an order that
 * survives a failure part way.
 */
#include "core/launch_adapters.hpp"

#include <chrono>
#include <system_error>

#include "base/random_hex.hpp"
#include "base/read_file.hpp"
#include "base/utf8.hpp"
#include "core/launch_sequence.hpp"
#include "core/snapshot_progress.hpp"
#include "core/state_store.hpp"
#include "download/install_package.hpp"
#include "fs_ops/install_dir.hpp"
#include "fs_ops/rename_with_retry.hpp"
#include "package/installed_files.hpp"
#include "package/manifest.hpp"
#include "platform/process.hpp"
#include "small_update/piecewise_update.hpp"
#include "store/device_credential.hpp"
#include "store/integrity.hpp"
#include "store/package_files.hpp"
#include "store/pairing.hpp"
#include "ui/status_server.hpp"

namespace fs = std::filesystem;

namespace rz::core {

// --- the member service ---------------------------------------------------------------------------

store::ServiceResult<store::PcCheckAnswer> ClientService::check_device(std::string_view secret) {
  // The store:: qualifier picks the free function; the bare name would find this member instead.
  // The same holds for the other forwarding methods.
  return store::check_device(client_, secret);
}

store::ServiceResult<store::PcStartAnswer> ClientService::start_pairing(std::string_view secret) {
  return store::start_pairing(client_, secret);
}

store::ServiceResult<store::PcCheckAnswer> ClientService::check_pairing(std::string_view secret,
                                                                        std::string_view pair_code) {
  return store::check_pairing(client_, secret, pair_code);
}

store::ServiceResult<store::PcCheckAnswer> ClientService::sign_out(std::string_view secret) {
  return store::sign_out(client_, secret);
}

store::ServiceResult<store::PcPackageAnswer> ClientService::fetch_offer(
    std::string_view secret, std::string_view launcher_version,
    const std::optional<package::VersionId>& current) {
  return store::fetch_offer(client_, secret, launcher_version, current);
}

bool ClientService::report_integrity(std::string_view secret, std::string_view code,
                                     std::string_view release) {
  return store::report_integrity(client_, secret, code, release);
}

// --- the installer --------------------------------------------------------------------------------

Result<package::Manifest> PipelineInstaller::install(std::string_view secret,
                                                     const store::PackageOffer& offer,
                                                     const LauncherState& state) {
  // highest_worked is passed as a pointer into `state`, null when the state records none, so
  // `state` has to stay unchanged until install_package returns.
  const download::InstallContext context{
      .settings = settings_,
      .request = {.device_secret = secret,
                  .highest_worked = state.highest_worked ? &*state.highest_worked : nullptr,
                  .bad_versions = state.bad_versions},
  };
  return download::install_package(context, offer);
}

namespace {

// The manifest and signature files of an installed version, each a regular file of its folder (a
// link is not followed) no larger than a manifest may be.
std::optional<std::string> read_version_file(const fs::path& path) {
  std::error_code ec;
  // symlink_status looks at the entry itself, so a link to a regular file is refused here, as is a
  // missing file.
  if (fs::symlink_status(path, ec).type() != fs::file_type::regular || ec) return std::nullopt;
  // The size is tested before the read, so an oversized file is turned away without being loaded
  // into memory.
  const auto size = fs::file_size(path, ec);
  if (ec || size > package::kMaxManifestBytes) return std::nullopt;
  return read_whole_file(path);
}

}  // namespace

Result<package::Manifest> PipelineInstaller::repair(std::string_view secret,
                                                    const package::VersionId& version,
                                                    const store::PackageOffer* same_version_offer) {
  const fs::path dir = settings_.paths.versions / path_from_utf8(version.name());
  // Starts with edition and version but no manifest or signature; one of the two branches below
  // fills those in, or the repair fails before anything is installed.
  store::PackageOffer own{version.edition, version.version, {}, {}};
  const auto manifest = read_version_file(dir / path_from_utf8(fs_ops::kManifestFile));
  const auto signature = read_version_file(dir / path_from_utf8(fs_ops::kSignatureFile));
  // The folder's record counts only while it still verifies and names this version (install_package
  // verifies it once more and holds it to the same edition and version).
  bool own_verifies = false;
  if (manifest && signature) {
    // An empty list of known editions selects the overload without one, rather than passing a list
    // that no edition could be in.
    const auto verified = settings_.known_editions.empty()
                              ? package::verify_manifest(settings_.package_key, *manifest, *signature)
                              : package::verify_manifest(settings_.package_key, *manifest, *signature,
                                                         settings_.known_editions);
    // A good signature shows who signed the manifest, not that it belongs in this folder: a signed
    // manifest of another version verifies too, and this comparison turns it down.
    own_verifies = verified && package::VersionId{verified->edition, verified->version} == version;
  }
  if (own_verifies) {
    own.manifest = *manifest;
    own.signature = *signature;
  } else if (same_version_offer != nullptr && same_version_offer->edition == version.edition &&
             same_version_offer->version == version.version) {
    // The offer stands in only when both edition and version match, so a repair cannot turn into
    // an update to whatever the service offers now.
    own = *same_version_offer;
  } else {
    return fail(package::kInstalledFiles, version.name() + ": no signed manifest of its own");
  }
  // highest_worked and bad_versions are left at their defaults, unlike in install(), because the
  // version being repaired is one already in use.
  const download::InstallContext context{.settings = settings_, .request = {.device_secret = secret}};
  return download::install_package(context, own);
}

// --- the installed-files check -----------------------------------------------------------------

Result<package::Manifest> ManifestCheck::check(const fs::path& version_dir, std::string_view,
                                               CheckDepth depth) {
  package::InstalledFilesOptions options;
  options.depth =
      depth == CheckDepth::kDeep ? package::FileCheckDepth::kDeep : package::FileCheckDepth::kQuick;
  return package::check_installed_files(version_dir, key_, options);
}

// --- the app runner -------------------------------------------------------------------------------

namespace {

// The runner's app, shared with the uninstall watcher, which stops it from its own thread before the
// process ends.
struct SharedApp {
  // Guards each use of `app` after start(): the sequence's calls through RunnerApp and the
  // shutdown action's stop().
  std::mutex mutex;
  runner::RunningApp app;
};

// The sequence's handle on the app. Destroying it stops the app, so after an explicit stop() the
// running app's own stop() is called a second time and has to bear that.
class RunnerApp final : public StartedApp {
 public:
  RunnerApp(std::shared_ptr<SharedApp> app, std::shared_ptr<ShutdownActions> shutdown)
      : app_(std::move(app)), shutdown_(std::move(shutdown)) {}
  ~RunnerApp() override { stop(); }

  // Waits while another thread is inside stop(), since that call holds the mutex until the app has
  // been stopped.
  std::optional<Failure> ended() override {
    std::lock_guard lock(app_->mutex);
    return app_->app.ended();
  }
  std::string url() const override {
    std::lock_guard lock(app_->mutex);
    return app_->app.url();
  }
  void stop() override {
    // Cleared before the mutex is taken, because the registered action locks that same mutex.
    // Holding it across clear() could deadlock if the actions are guarded by a lock of their own.
    shutdown_->clear();
    std::lock_guard lock(app_->mutex);
    app_->app.stop();
  }

 private:
  std::shared_ptr<SharedApp> app_;
  std::shared_ptr<ShutdownActions> shutdown_;
};

}  // namespace

// `paths` is kept as a reference and must outlive the runner; the version string and the shutdown
// actions are moved in.
ContainedRunner::ContainedRunner(const DataPaths& paths, LogSink& log, std::string launcher_version,
                                 std::shared_ptr<ShutdownActions> shutdown)
    : paths_(paths),
      runner_(log, system_clock(), runner::RunnerSettings{.launcher_version = std::move(launcher_version)}),
      shutdown_(std::move(shutdown)) {}

Result<std::unique_ptr<StartedApp>> ContainedRunner::start(const fs::path& version_dir,
                                                           const package::Manifest& manifest) {
  auto started = runner_.start(runner::app_launch(paths_, version_dir, manifest));
  // A failed start returns before the shutdown actions are touched, so there is no action
  // registered for an app that does not exist.
  if (!started) return fail(started.error());
  auto shared = std::make_shared<SharedApp>();
  shared->app = std::move(*started);
  // The action holds a weak pointer, so it does not keep the app alive: once the RunnerApp is
  // gone, lock() gives null and the action does nothing. While it runs, the locked pointer keeps
  // the SharedApp from being destroyed under it.
  shutdown_->set([weak = std::weak_ptr<SharedApp>(shared)] {
    if (auto app = weak.lock()) {
      std::lock_guard lock(app->mutex);
      app->app.stop();
    }
  });
  // `shared` is moved from only here, after the action has taken its weak pointer; moved earlier,
  // it would be empty and the action would find no app.
  return std::unique_ptr<StartedApp>(std::make_unique<RunnerApp>(std::move(shared), shutdown_));
}

// --- the window -----------------------------------------------------------------------------------

RecordWindow::RecordWindow(ui::WindowLaunch launch, std::shared_ptr<ui::WindowRecord> record,
                           std::function<void(std::string_view)> tell_user)
    : launch_(std::move(launch)), record_(std::move(record)), tell_user_(std::move(tell_user)) {}

Status RecordWindow::show(const std::string& url, const std::optional<std::string>& pairing) {
  return ui::show_page(launch_, *record_, {url, pairing, platform::current_process_id()});
}

WindowStatus RecordWindow::status() {
  std::lock_guard lock(record_->mutex);
  if (record_->child.running()) return WindowStatus::kOpen;
  // The process has already ended, so the zero timeout only collects its exit code.
  const auto code = record_->child.wait_for_exit(std::chrono::milliseconds(0));
  return code == kWindowClosedExitCode ? WindowStatus::kClosedByUser : WindowStatus::kCrashed;
}

Status RecordWindow::restart() {
  ui::WindowRequest last;
  {
    // The request is copied and the lock released before show_page gets the same record; if
    // show_page locks the record's mutex while it is still held here, the thread would block on
    // itself.
    std::lock_guard lock(record_->mutex);
    last = record_->last_request;
  }
  // show_page starts a new process with the request when the old one has ended; the record, already
  // in the registry, keeps its place there with the new process in it.
  return ui::show_page(launch_, *record_, last);
}

void RecordWindow::show_failure(std::string_view code) {
  // An empty std::function throws std::bad_function_call when called, so a session without a
  // message function stays silent.
  if (tell_user_) tell_user_(code);
}

// --- the state file -------------------------------------------------------------------------------

LauncherState FileState::load() { return state_store::load(path_); }

Status FileState::save(const LauncherState& state) { return state_store::save(state, path_); }

// --- the data directory ---------------------------------------------------------------------------

namespace {

// False for a link to a directory, and also when the status cannot be read.
bool is_real_directory(const fs::path& path) {
  std::error_code ec;
  return fs::symlink_status(path, ec).type() == fs::file_type::directory && !ec;
}

// A link whose target is gone still counts as existing, because the link itself is what would be
// moved.
bool exists_no_follow(const fs::path& path) {
  std::error_code ec;
  return fs::symlink_status(path, ec).type() != fs::file_type::not_found && !ec;
}

std::string file_name_text(const fs::path& path) {
  // Goes through u8string so that names compare as UTF-8 on each platform, the reverse of
  // path_from_utf8.
  const std::u8string name = path.filename().u8string();
  return std::string(reinterpret_cast<const char*>(name.data()), name.size());
}

}  // namespace

Status DiskWorkspace::prepare() {
  // The folders come first, since the clean-up works inside "versions". The failure keeps its
  // detail but gets this step's own reason code.
  if (auto made = create_data_folders(paths_); !made) return fail(kReasonWorkspace, made.error().detail);
  fs_ops::remove_leftovers(paths_.versions);
  return {};
}

Result<std::string> DiskWorkspace::device_secret() {
  return store::load_or_create_device_secret(paths_.root);
}

fs::path DiskWorkspace::version_dir(std::string_view version_name) const {
  return paths_.versions / path_from_utf8(version_name);
}

bool DiskWorkspace::installed(std::string_view version_name) const {
  // Says nothing about the folder's contents; ManifestCheck is what compares those with the
  // manifest.
  return is_real_directory(version_dir(version_name));
}

Status DiskWorkspace::back_up_for_repair() {
  // The new backup is assembled beside the old one and takes its name only when complete, so that
  // a failure part way leaves the old backup as it was and the moved folders findable.
  const fs::path staging =
      paths_.root / path_from_utf8(file_name_text(paths_.first_start_backup) + "." + random_hex(6));
  std::error_code ec;
  // create_directory returns false without an error when the folder already exists, so a name
  // clash fails here instead of mixing two backups.
  if (!fs::create_directory(staging, ec) || ec)
    return fail(kReasonBackupFailed, "cannot create " + staging.string());
  for (const fs::path& item : {paths_.versions, paths_.downloads, paths_.state_json}) {
    // An absent item is normal, for example no "state.json" yet, and renaming it would fail the
    // whole backup.
    if (!exists_no_follow(item)) continue;
    if (auto moved = fs_ops::rename_with_retry(item, staging / item.filename()); !moved)
      return fail(kReasonBackupFailed, moved.error().detail);
  }
  // The old backup goes only after all moves have succeeded, and it must go before the rename,
  // which cannot replace a folder that has contents. If that rename fails, the moved data is still
  // in the staging folder.
  fs_ops::remove_tree(paths_.first_start_backup);
  if (auto moved = fs_ops::rename_with_retry(staging, paths_.first_start_backup); !moved)
    return fail(kReasonBackupFailed, moved.error().detail);
  if (auto made = create_data_folders(paths_); !made) return fail(kReasonBackupFailed, made.error().detail);
  return {};
}

void DiskWorkspace::remove_unused(const std::vector<std::string>& keep_versions,
                                  const std::vector<std::string>& keep_archives) {
  // Paths are collected first and removed after both scans, because it is unspecified whether a
  // directory iterator notices entries deleted while it runs.
  std::vector<fs::path> doomed;
  std::error_code ec;
  // increment(ec) ends the loop on an error where ++ would throw; the entries found so far are
  // still removed.
  for (fs::directory_iterator it(paths_.versions, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = file_name_text(it->path());
    // Staging and retired folders are the leftovers' business; links are never followed.
    if (name.starts_with(fs_ops::kStagingPrefix) || name.starts_with(fs_ops::kRetiredPrefix)) continue;
    if (!is_real_directory(it->path())) continue;
    if (std::find(keep_versions.begin(), keep_versions.end(), name) != keep_versions.end()) continue;
    doomed.push_back(it->path());
  }
  std::vector<std::string> kept;
  // Each name keeps two files, the name plus kArchiveSuffix and the name plus kPartialSuffix, so
  // an unfinished download can stay as well.
  for (const std::string& name : keep_archives) {
    kept.push_back(name + std::string(download::kArchiveSuffix));
    kept.push_back(name + std::string(download::kPartialSuffix));
  }
  // An error from the first scan must not carry over into the second, whose loop tests the same
  // variable.
  ec.clear();
  for (fs::directory_iterator it(paths_.downloads, ec), end; !ec && it != end; it.increment(ec)) {
    // Unlike in "versions", the entry's type is not looked at: whatever is not on the list is
    // collected.
    if (std::find(kept.begin(), kept.end(), file_name_text(it->path())) != kept.end()) continue;
    doomed.push_back(it->path());
  }
  for (const fs::path& path : doomed) fs_ops::remove_tree(path);
}

// --- the session ----------------------------------------------------------------------------------

void run_session(LauncherSession& session) {
  // Several pieces below keep references into this config or the session, so neither may be
  // replaced while the sequence runs.
  const LauncherConfig& config = session.config;
  ClientService service(*session.service);
  SnapshotProgress progress(*session.snapshot);
  // One piecewise update for the run: updates take files from the installed versions, and the
  // repair of a damaged version fetches only its damaged files.
  small_update::PiecewiseUpdate piecewise;
  // The installer refers to `progress` and `piecewise`, so both are declared before it; locals are
  // destroyed in reverse order, and the installer goes first.
  PipelineInstaller installer(download::InstallSettings{.paths = config.paths,
                                                        .client = *session.service,
                                                        .package_key = config.package_key,
                                                        .launcher_version = config.launcher_version,
                                                        .expected_edition = build::edition(),
                                                        .progress = progress,
                                                        .clock = system_clock(),
                                                        .piecewise = &piecewise,
                                                        .log = session.log.get()});
  ManifestCheck check(config.package_key);
  ContainedRunner runner(config.paths, *session.log, config.launcher_version, session.shutdown);
  RecordWindow window(session.window_launch, session.first_window, session.tell_window_failure);
  SharedBoard board(*session.snapshot);
  SlotCommands commands(*session.commands);
  FileState state(config.paths.state_json);
  DiskWorkspace workspace(config.paths);

  const LaunchPieces pieces{service, system_clock(), installer, check,     runner,      window,
                            board,   commands,       state,     workspace, *session.log};
  const LaunchSettings settings{config.launcher_version, session.status_url};
  // Runs the whole launch on this thread; the pieces above live until it returns.
  run_launch_sequence(pieces, settings);
}

}  // namespace rz::core
