#pragma once
// Fakes of every piece the launch sequence drives, on one fake clock, recording what the sequence did
// with them. The user is a script that sees the published snapshot at every wait and may answer
// with a command or close the window.
#include <algorithm>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "base/loopback_url.hpp"
#include "core/launch_sequence.hpp"
#include "package/installed_files.hpp"
#include "package/version.hpp"
#include "support/fake_clock.hpp"
#include "ui/window_control.hpp"

namespace rz::core::test {

using rz::test::FakeClock;
using store::ServiceError;
using store::ServiceResult;
using ui::UiCommand;

inline const std::string kSecret(64, 'a');
inline const std::string kOrigin = "https://member.example";
inline const std::string kStatusPage = "http://127.0.0.1:5000/?token=t";
inline constexpr std::uint16_t kAppPort = 47615;

inline package::VersionId v(const std::string& version) { return package::VersionId{"workspace", version}; }
inline std::string name(const std::string& version) { return "workspace-" + version; }

inline store::PcCheckAnswer status_answer(std::string status) {
  return store::PcCheckAnswer{std::move(status), {}};
}
inline ServiceResult<store::PcCheckAnswer> temporary(std::optional<std::uint32_t> hint = std::nullopt) {
  return tl::unexpected(ServiceError::temporary("down", hint));
}
inline ServiceResult<store::PcCheckAnswer> rejected() {
  return tl::unexpected(ServiceError::rejected(store::kHttp4xx));
}

inline store::PackageOffer offer_of(const std::string& version) {
  return store::PackageOffer{"workspace", version, "{manifest " + version + "}", "sig"};
}

inline package::Manifest manifest_of(const std::string& name_text) {
  package::Manifest m;
  m.edition = "workspace";
  m.version = name_text.substr(std::string("workspace-").size());
  m.entry.file = "app.py";
  m.health.port = kAppPort;
  m.health.path = "/health";
  return m;
}

inline std::string word_of(const ui::StatusSnapshot& s) {
  std::string word = s.state;
  if (s.reason) word += " " + *s.reason;
  if (s.notice) word += " +" + *s.notice;
  if (s.repair) word += " repair";
  return word;
}

// Every record published, and the latest one.
class FakeBoard final : public StatusBoard {
 public:
  void publish(ui::StatusSnapshot snapshot) override {
    const std::string word = word_of(snapshot);
    // "starting" is the neutral state between two steps; the tables leave it out.
    if (snapshot.state != ui::states::kStarting && word != last_) words_.push_back(word);
    last_ = word;
    current_ = std::move(snapshot);
  }
  const ui::StatusSnapshot& read() const { return current_; }
  // The states published, as "state reason +notice repair", without repeats in a row.
  const std::vector<std::string>& words() const { return words_; }

 private:
  ui::StatusSnapshot current_ = ui::starting_snapshot();
  std::string last_;
  std::vector<std::string> words_;
};

class FakeService final : public MemberService {
 public:
  std::string origin() const override { return kOrigin; }
  ServiceResult<store::PcCheckAnswer> check_device(std::string_view) override {
    calls.push_back("pc-check");
    return next(device);
  }
  ServiceResult<store::PcStartAnswer> start_pairing(std::string_view) override {
    calls.push_back("pc-start");
    if (!pairing_starts) return tl::unexpected(ServiceError::temporary("down"));
    return store::PcStartAnswer{"abcd-ef01-2345", 1, std::string(32, 'b')};
  }
  ServiceResult<store::PcCheckAnswer> check_pairing(std::string_view, std::string_view code) override {
    calls.push_back("pair-check " + std::string(code));
    return next(pairing);
  }
  ServiceResult<store::PcCheckAnswer> sign_out(std::string_view) override {
    calls.push_back("pc-signout");
    return sign_out_answer;
  }
  ServiceResult<store::PcPackageAnswer> fetch_offer(
      std::string_view, std::string_view launcher,
      const std::optional<package::VersionId>& current) override {
    calls.push_back("pc-package " + std::string(launcher) + " " + (current ? current->name() : "null"));
    auto answer = offers.front();
    if (offers.size() > 1) offers.pop_front();
    return answer;
  }
  bool report_integrity(std::string_view, std::string_view code, std::string_view release) override {
    reports.push_back(std::string(code) + " " + std::string(release));
    return report_ok;
  }

  // Answers in order; the last one repeats.
  std::deque<ServiceResult<store::PcCheckAnswer>> device{status_answer("active")};
  std::deque<ServiceResult<store::PcCheckAnswer>> pairing{status_answer("active")};
  std::deque<ServiceResult<store::PcPackageAnswer>> offers{store::PcPackageAnswer{offer_of("1.0.0")}};
  ServiceResult<store::PcCheckAnswer> sign_out_answer = status_answer("signed_out");
  bool pairing_starts = true;
  bool report_ok = true;
  std::vector<std::string> calls;
  std::vector<std::string> reports;

 private:
  static ServiceResult<store::PcCheckAnswer> next(std::deque<ServiceResult<store::PcCheckAnswer>>& answers) {
    auto answer = answers.front();
    if (answers.size() > 1) answers.pop_front();
    return answer;
  }
};

class FakeWorkspace final : public Workspace {
 public:
  Status prepare() override {
    if (prepare_failures > 0) {
      --prepare_failures;
      return fail(kReasonWorkspace);
    }
    return {};
  }
  Result<std::string> device_secret() override {
    if (secret_failures > 0) {
      --secret_failures;
      return fail("device-store");
    }
    return kSecret;
  }
  std::filesystem::path version_dir(std::string_view version_name) const override {
    return std::filesystem::path("/versions") / std::string(version_name);
  }
  bool installed(std::string_view version_name) const override {
    return versions.count(std::string(version_name)) != 0;
  }
  Status back_up_for_repair() override {
    ++backups;
    if (backup_fails) return fail(kReasonBackupFailed);
    versions.clear();
    return {};
  }
  void remove_unused(const std::vector<std::string>& keep,
                     const std::vector<std::string>& archives) override {
    kept_versions = keep;
    kept_archives = archives;
    std::erase_if(versions,
                  [&](const std::string& n) { return std::find(keep.begin(), keep.end(), n) == keep.end(); });
  }

  int prepare_failures = 0;
  int secret_failures = 0;
  bool backup_fails = false;
  int backups = 0;
  std::set<std::string> versions;
  std::vector<std::string> kept_versions, kept_archives;
};

// Installs make the version's folder and its files whole.
class FakeInstaller final : public Installer {
 public:
  FakeInstaller(FakeWorkspace& workspace, std::set<std::string>& damaged)
      : workspace_(workspace), damaged_(damaged) {}
  Result<package::Manifest> install(std::string_view, const store::PackageOffer& offer,
                                    const LauncherState&) override {
    const std::string n = package::VersionId{offer.edition, offer.version}.name();
    installs.push_back(n);
    if (!failures.empty()) {
      const std::string code = failures.front();
      failures.pop_front();
      if (!code.empty()) return fail(code);
    }
    workspace_.versions.insert(n);
    damaged_.erase(n);
    return manifest_of(n);
  }
  // Mends the version when its next failure is "" (or none is left).
  Result<package::Manifest> repair(std::string_view, const package::VersionId& version,
                                   const store::PackageOffer* same_version_offer) override {
    const std::string n = version.name();
    repairs.push_back(n + (same_version_offer != nullptr ? " +offer" : ""));
    if (!repair_failures.empty()) {
      const std::string code = repair_failures.front();
      repair_failures.pop_front();
      if (!code.empty()) return fail(code);
    }
    damaged_.erase(n);
    return manifest_of(n);
  }

  std::deque<std::string> failures;  // one per install in order; "" succeeds
  std::vector<std::string> installs;
  std::deque<std::string> repair_failures;  // the same for the repairs of installed versions
  std::vector<std::string> repairs;         // "<name>", with " +offer" when the offer named it too

 private:
  FakeWorkspace& workspace_;
  std::set<std::string>& damaged_;
};

class FakeCheck final : public InstalledFilesCheck {
 public:
  Result<package::Manifest> check(const std::filesystem::path&, std::string_view version_name,
                                  CheckDepth depth) override {
    const std::string n(version_name);
    checks.push_back(n + (depth == CheckDepth::kDeep ? " deep" : " quick"));
    if (damaged.count(n) && (depth == CheckDepth::kDeep || !only_deep_finds))
      return fail(package::kInstalledFiles);
    return manifest_of(n);
  }

  std::set<std::string> damaged;  // fail until repaired by the test
  bool only_deep_finds = false;   // a changed byte of the same size: only the hash sees it
  std::vector<std::string> checks;
};

class FakeApp final : public StartedApp {
 public:
  std::optional<Failure> ended() override {
    if (!status) return std::nullopt;
    return Failure{"closed:run:" + std::to_string(*status), {}};
  }
  std::string url() const override { return address; }
  void stop() override { *stopped = true; }
  std::string address;  // the runner's address for the manifest's port
  std::optional<int> status;
  std::shared_ptr<bool> stopped = std::make_shared<bool>(false);
};

class FakeRunner final : public AppStarter {
 public:
  explicit FakeRunner(FakeBoard& snapshot) : snapshot_(snapshot) {}
  Result<std::unique_ptr<StartedApp>> start(const std::filesystem::path& dir,
                                            const package::Manifest& manifest) override {
    starts.push_back(dir.filename().string());
    states_at_start.push_back(snapshot_.read().state);
    if (on_start) on_start();
    std::string code;
    if (!failures.empty()) {
      code = failures.front();
      failures.pop_front();
    }
    if (!code.empty()) return fail(code);
    auto app = std::make_unique<FakeApp>();
    app->address = loopback_url(manifest.health.port, "/");
    apps.push_back(app.get());
    stopped.push_back(app->stopped);
    return std::unique_ptr<StartedApp>(std::move(app));
  }

  std::deque<std::string> failures;  // one per start in order; "" starts healthy
  std::function<void()> on_start;    // what happens meanwhile
  std::vector<std::string> starts;
  std::vector<std::string> states_at_start;
  std::vector<FakeApp*> apps;  // valid while the sequence holds them
  std::vector<std::shared_ptr<bool>> stopped;

 private:
  FakeBoard& snapshot_;
};

class FakeWindow final : public LaunchWindow {
 public:
  explicit FakeWindow(FakeBoard& snapshot) : snapshot_(snapshot) {}
  Status show(const std::string& url, const std::optional<std::string>& pairing) override {
    shows.push_back(url + (pairing ? " " + *pairing : ""));
    states_at_show.push_back(word_of(snapshot_.read()));
    if (show_fails) return fail(ui::kWebappStart);
    return {};
  }
  WindowStatus status() override {
    if (!crashes.empty() && crashes.front() == polls) {
      crashes.pop_front();
      ++polls;
      return WindowStatus::kCrashed;
    }
    ++polls;
    return closed ? WindowStatus::kClosedByUser : WindowStatus::kOpen;
  }
  Status restart() override {
    ++restarts;
    return {};
  }
  void show_failure(std::string_view code) override { messages.push_back(std::string(code)); }

  bool closed = false;
  bool show_fails = false;
  std::deque<long> crashes;  // the status polls (counted from 0) that find the window crashed
  long polls = 0;
  int restarts = 0;
  std::vector<std::string> shows;
  std::vector<std::string> states_at_show;  // what had been published when each page was shown
  std::vector<std::string> messages;

 private:
  FakeBoard& snapshot_;
};

// The user: sees the snapshot at each wait; answers a command, closes the window, or waits.
class FakeUser final : public UserCommands {
 public:
  FakeUser(FakeClock& clock, FakeBoard& snapshot, FakeWindow& window)
      : clock_(clock), snapshot_(snapshot), window_(window) {}

  // A command the user answers is sent for the prompt they see; `sent` holds commands already in
  // the slot (a second click), taken first.
  std::optional<ui::SentCommand> wait(Millis limit) override {
    const ui::StatusSnapshot seen = snapshot_.read();
    if (++waits > 200000) window_.closed = true;  // a sequence that never ends fails, not hangs
    if (!sent.empty()) {
      const ui::SentCommand first = sent.front();
      sent.pop_front();
      return first;
    }
    if (script) {
      if (auto command = script(seen)) return ui::SentCommand{*command, seen.prompt};
      if (window_.closed) return std::nullopt;
    }
    clock_.sleep_for(limit);
    return std::nullopt;
  }

  std::function<std::optional<UiCommand>(const ui::StatusSnapshot&)> script;
  std::deque<ui::SentCommand> sent;
  long waits = 0;

 private:
  FakeClock& clock_;
  FakeBoard& snapshot_;
  FakeWindow& window_;
};

class FakeState final : public StateFile {
 public:
  LauncherState load() override { return initial; }
  Status save(const LauncherState& state) override {
    saves.push_back(state);
    return {};
  }
  LauncherState initial;
  std::vector<LauncherState> saves;
  const LauncherState& last() const { return saves.back(); }
};

class FakeLog final : public LogSink {
 public:
  void write(std::string_view event) noexcept override { lines.push_back(std::string(event)); }
  bool has(std::string_view event) const {
    return std::find(lines.begin(), lines.end(), event) != lines.end();
  }
  long count(std::string_view event) const { return std::count(lines.begin(), lines.end(), event); }
  std::vector<std::string> lines;
};

// All the fakes wired together. By default the device is signed in, the service offers 1.0.0,
// nothing is installed, every install, check and start succeeds, and the user closes the window
// once the app runs.
struct World {
  FakeClock clock;
  FakeBoard snapshot;
  FakeService service;
  FakeWorkspace workspace;
  FakeCheck check;
  FakeInstaller installer{workspace, check.damaged};
  FakeRunner runner{snapshot};
  FakeWindow window{snapshot};
  FakeUser user{clock, snapshot, window};
  FakeState state;
  FakeLog log;
  LaunchSettings settings{"1.0.10", kStatusPage};

  World() {
    user.script = [this](const ui::StatusSnapshot& s) -> std::optional<UiCommand> {
      if (s.state == ui::states::kRunning) window.closed = true;
      return std::nullopt;
    };
  }

  // The user presses Retry on the first `retries` errors and then closes the window; it also
  // closes the window once the app runs.
  void answer_retries(int retries) {
    user.script = [this, retries,
                   given = 0](const ui::StatusSnapshot& s) mutable -> std::optional<UiCommand> {
      if (s.state == ui::states::kRunning) window.closed = true;
      if (s.state != ui::states::kError) return std::nullopt;
      if (given < retries) {
        ++given;
        return UiCommand::kRetry;
      }
      window.closed = true;  // the user gives up
      return std::nullopt;
    };
  }

  // The user answers `command` the first time each of `reasons` is shown (in any order), and
  // closes the window once the app runs.
  void answer(std::map<std::string, UiCommand> reasons) {
    user.script = [this, reasons, done = std::set<std::string>()](
                      const ui::StatusSnapshot& s) mutable -> std::optional<UiCommand> {
      if (s.state == ui::states::kRunning) window.closed = true;
      if (s.state != ui::states::kError || !s.reason) return std::nullopt;
      const auto it = reasons.find(*s.reason);
      if (it == reasons.end() || !done.insert(*s.reason).second) return std::nullopt;
      return it->second;
    };
  }

  // Installed versions (folders) and the state that names them.
  void installed(std::optional<std::string> current, std::optional<std::string> previous = std::nullopt,
                 std::optional<std::string> worked = std::nullopt) {
    if (current) {
      state.initial.current = v(*current);
      workspace.versions.insert(name(*current));
    }
    if (previous) {
      state.initial.previous = v(*previous);
      workspace.versions.insert(name(*previous));
    }
    if (worked) state.initial.highest_worked = v(*worked);
  }

  void run() {
    const LaunchPieces pieces{service,  clock, installer, check,     runner, window,
                              snapshot, user,  state,     workspace, log};
    run_launch_sequence(pieces, settings);
  }

  Millis elapsed() const { return Millis(elapsed_ms(Instant{} + std::chrono::hours(1), clock)); }
};

}  // namespace rz::core::test
