#include "core/launch_sequence.hpp"

#include <algorithm>
#include <deque>
#include <initializer_list>
#include <set>

#include "core/pairing_attempt.hpp"
#include "download/install_package.hpp"
#include "package/archive.hpp"
#include "package/installed_files.hpp"
#include "package/integrity_failure.hpp"
#include "package/manifest.hpp"
#include "package/signature.hpp"
#include "package/version.hpp"
#include "runner/app_runner.hpp"
#include "store/integrity.hpp"
#include "ui/window_control.hpp"
#include "ui/window_request.hpp"

namespace rz::core {
namespace {

using ui::UiCommand;

// A failure the user may answer by signing in again (the snapshot tells the page so).
bool offers_sign_in(std::string_view reason) {
  return reason.starts_with(runner::kClosedStartPrefix) || reason.starts_with(runner::kClosedRunPrefix) ||
         reason == runner::kHealthTimeout || reason == store::kSignoutFailed;
}

// True when `version` lies above `worked` (or nothing of its edition ever worked).
bool above_highest_worked(const package::VersionId& version,
                          const std::optional<package::VersionId>& worked) {
  if (!worked || worked->edition != version.edition) return true;
  const auto mine = package::parse_version(version.version);
  const auto best = package::parse_version(worked->version);
  if (!mine || !best) return true;
  return *mine > *best;
}

enum class Step {
  kPrepare,
  kDeviceCheck,
  kPairing,
  kOffer,
  kInstall,
  kStart,
  kRunning,
  kSignOut,
  kMend,    // a damaged version from its own package, else the previous one for this run
  kRepair,  // the backup and a fresh install
  kEnd
};

// What the window shows, as far as the sequence put it there.
enum class Page { kStatus, kApp, kOther };

enum class WaitEnd {
  kTimeout,
  kCommand,
  kAppEnded,
  kWindowClosed,  // the user closed the window
  kWindowGone,    // it crashed too often or cannot be started again
};

struct WaitResult {
  WaitEnd end = WaitEnd::kTimeout;
  std::optional<UiCommand> command;
};

class Sequence {
 public:
  Sequence(const LaunchPieces& pieces, const LaunchSettings& settings) : p_(pieces), settings_(settings) {}
  ~Sequence() { stop_app(); }

  void run() {
    Step step = Step::kPrepare;
    while (step != Step::kEnd) step = dispatch(step);
  }

 private:
  Step dispatch(Step step) {
    switch (step) {
      case Step::kPrepare:
        return prepare();
      case Step::kDeviceCheck:
        return device_check();
      case Step::kPairing:
        return pairing();
      case Step::kOffer:
        return offer();
      case Step::kInstall:
        return install();
      case Step::kStart:
        return start();
      case Step::kRunning:
        return running();
      case Step::kSignOut:
        return sign_out();
      case Step::kMend:
        return mend();
      case Step::kRepair:
        return repair();
      case Step::kEnd:
        break;
    }
    return Step::kEnd;
  }

  // Publishing. The notice of a skipped update travels with every later state of the run. What the
  // page tells the user is in the log too: each reason as it is published (once: not again where the
  // step has just logged the same word), and the notice when it first appears. A state other than
  // "running" while the window shows the app brings the status page back first, so that the page,
  // not the app that ended, is what the user sees it on.
  void publish(ui::StatusSnapshot snapshot) {
    if (page_ == Page::kApp && snapshot.state != ui::states::kRunning) show_status_page();
    snapshot.notice = notice_;
    // Each question put to the user gets an id of its own; only a command naming it answers it.
    const bool asks = snapshot.state == ui::states::kError || snapshot.state == ui::states::kPending;
    snapshot.prompt = asks ? ++prompts_ : 0;
    shown_prompt_ = snapshot.prompt;
    if (snapshot.reason && std::find(logged_since_publish_.begin(), logged_since_publish_.end(),
                                     *snapshot.reason) == logged_since_publish_.end()) {
      p_.log.write(*snapshot.reason);
    }
    if (notice_ != logged_notice_) {
      if (notice_) p_.log.write(*notice_);
      logged_notice_ = notice_;
    }
    logged_since_publish_.clear();
    p_.snapshot.publish(std::move(snapshot));
  }
  void show_status_page() {
    page_ = Page::kStatus;
    // A window that cannot take the page is the next wait's business (it restarts or ends the run).
    if (auto shown = p_.window.show(settings_.status_page_url, std::nullopt); !shown) log(shown.error().code);
  }
  void publish_state(std::string_view state) { publish(ui::state_snapshot(state)); }
  void log(std::string_view event) {
    logged_since_publish_.emplace_back(event);
    p_.log.write(event);
  }

  // Waiting. Every wait looks at the window (and the app, when one runs) at least every
  // kCommandPoll; commands outside `offered` are taken and dropped, and so is a command sent for
  // another prompt than the one shown (a second click, a page that had not seen the new question),
  // or while none is shown.
  WaitResult wait_for(std::initializer_list<UiCommand> offered, std::optional<Millis> limit) {
    const Instant begin = p_.clock.now();
    for (bool first = true;; first = false) {
      if (auto gone = watch_window()) return {*gone, std::nullopt};
      if (app_ && app_->ended()) return {WaitEnd::kAppEnded, std::nullopt};
      Millis slice = kCommandPoll;
      if (limit) {
        // The slot is looked at at least once, so that a zero limit still takes a waiting command.
        const auto waited = Millis(elapsed_ms(begin, p_.clock));
        if (waited >= *limit && !first) return {WaitEnd::kTimeout, std::nullopt};
        slice = std::min(slice, std::max(Millis(0), *limit - waited));
      }
      const auto sent = p_.commands.wait(slice);
      if (!sent) continue;
      if (sent->prompt == 0 || sent->prompt != shown_prompt_) {
        if (dropped_logged_for_ != shown_prompt_) log(kEventCommandDropped);
        dropped_logged_for_ = shown_prompt_;
        continue;
      }
      if (std::find(offered.begin(), offered.end(), sent->command) != offered.end())
        return {WaitEnd::kCommand, sent->command};
    }
  }

  // A crashed window is started again on its page; the third crash within a minute ends the run.
  std::optional<WaitEnd> watch_window() {
    switch (p_.window.status()) {
      case WindowStatus::kOpen:
        return std::nullopt;
      case WindowStatus::kClosedByUser:
        return WaitEnd::kWindowClosed;
      case WindowStatus::kCrashed:
        break;
    }
    const Instant now = p_.clock.now();
    while (!crashes_.empty() && now - crashes_.front() >= kWindowCrashWindow) crashes_.pop_front();
    crashes_.push_back(now);
    if (static_cast<int>(crashes_.size()) >= kWindowCrashLimit) {
      log(kEventWindowCrashLimit);
      return WaitEnd::kWindowGone;
    }
    log(kEventWindowCrashed);
    if (auto restarted = p_.window.restart(); !restarted) {
      window_failed(restarted.error());
      return WaitEnd::kWindowGone;
    }
    return std::nullopt;
  }

  void window_failed(const Failure& failure) {
    log(failure.code);
    p_.window.show_failure(failure.code);
  }

  // The end of a wait that was not a command or a time-out: the run is over.
  Step end_of(const WaitResult& waited) {
    if (waited.end == WaitEnd::kWindowClosed) {
      stop_app();
      log(kEventWindowClosed);
      log(kEventExitClean);
    }
    return Step::kEnd;
  }

  // Publishes the error and waits for the user; Retry leads to `on_retry`, SignIn (where the page
  // offers it) to the sign-out.
  Step error_then(std::string_view reason, Step on_retry, bool repair = false) {
    const bool sign_in = offers_sign_in(reason);
    ui::StatusSnapshot snapshot = ui::error_snapshot(reason, repair);
    snapshot.sign_in = sign_in;
    publish(std::move(snapshot));
    for (;;) {
      const WaitResult waited = sign_in ? wait_for({UiCommand::kRetry, UiCommand::kSignIn}, std::nullopt)
                                        : wait_for({UiCommand::kRetry}, std::nullopt);
      if (waited.end == WaitEnd::kAppEnded) {
        stop_app();
        continue;
      }
      if (waited.end != WaitEnd::kCommand) return end_of(waited);
      publish_state(ui::states::kStarting);
      return *waited.command == UiCommand::kSignIn ? Step::kSignOut : on_retry;
    }
  }

  // "offline" until the service's hint (or 15 s) has passed or the user asks for a retry.
  Step offline_then(const store::ServiceError& error, Step next) {
    publish(ui::error_snapshot(ui::reasons::kOffline));
    log(kEventOfflineWait);
    // A hint of 0 s still waits a moment: a service that keeps saying "now" must not get a request loop.
    const Millis limit =
        error.retry_hint ? std::max(Millis(*error.retry_hint * 1000LL), kOfflineRetryFloor) : kOfflineRetry;
    const WaitResult waited = wait_for({UiCommand::kRetry}, limit);
    if (waited.end != WaitEnd::kCommand && waited.end != WaitEnd::kTimeout) return end_of(waited);
    publish_state(ui::states::kStarting);
    return next;
  }

  void save_state() {
    if (auto saved = p_.state.save(state_); !saved) log(saved.error().code);
  }

  bool installed(const std::optional<package::VersionId>& version) const {
    return version && p_.workspace.installed(version->name());
  }

  void report_once(std::string_view code, std::string_view release) {
    if (!reported_.insert(std::string(code)).second) return;
    const bool sent = p_.service.report_integrity(secret_, code, release);
    log(sent ? store::kEventIntegrityReportSent : store::kEventIntegrityReportUnavailable);
  }

  void stop_app() {
    if (!app_) return;
    app_->stop();
    app_.reset();
  }

  Step prepare() {
    for (;;) {
      std::string_view reason = kReasonWorkspace;
      Failure secret_failure;
      if (auto ready = p_.workspace.prepare(); ready) {
        auto secret = p_.workspace.device_secret();
        if (secret) {
          secret_ = std::move(*secret);
          break;
        }
        secret_failure = secret.error();
        reason = secret_failure.code;
      }
      log(reason);
      publish(ui::error_snapshot(reason));
      const WaitResult waited = wait_for({UiCommand::kRetry}, std::nullopt);
      if (waited.end != WaitEnd::kCommand) return end_of(waited);
      publish_state(ui::states::kStarting);
    }
    state_ = p_.state.load();
    log(kEventCheckStart);
    return Step::kDeviceCheck;
  }

  Step device_check() {
    auto answer = p_.service.check_device(secret_);
    if (!answer) {
      if (answer.error().is_temporary()) {
        if (installed(state_.current)) return Step::kStart;  // the app is local: go on offline
        return offline_then(answer.error(), Step::kDeviceCheck);
      }
      return error_then(kReasonAccountCheck, Step::kDeviceCheck);
    }
    const std::string& status = answer->status;
    if (status == store::kStatusUnlinked || status == store::kStatusSignedOut) return Step::kPairing;
    if (status == store::kStatusRevoked) return error_then(store::kStatusRevoked, Step::kPairing);
    service_answered_ = true;
    return Step::kOffer;
  }

  Step pairing() {
    publish_state(ui::states::kPending);
    bool pending = true;  // the page shows "pending" (Cancel) rather than one of the attempt's errors
    bool cancelled = false;
    std::optional<WaitResult> over;  // the window was closed or lost meanwhile

    PairingHooks hooks;
    hooks.show = [this](const std::string& url, const std::optional<std::string>& pairing) {
      page_ = url == settings_.status_page_url ? Page::kStatus : Page::kOther;
      return p_.window.show(url, pairing);
    };
    hooks.publish = [this, &pending](std::string_view reason) {
      pending = false;
      publish(ui::error_snapshot(reason));
    };
    hooks.log = [this](std::string_view event) { log(event); };
    hooks.cancel_requested = [&] {
      if (cancelled || over) return true;
      const WaitResult waited = wait_for({UiCommand::kCancel}, Millis(0));
      if (waited.end == WaitEnd::kCommand) cancelled = true;
      if (waited.end == WaitEnd::kWindowClosed || waited.end == WaitEnd::kWindowGone) over = waited;
      return cancelled || over.has_value();
    };
    hooks.wait = [&](Millis duration) {
      if (cancelled || over) return;
      const WaitResult waited =
          pending ? wait_for({UiCommand::kCancel}, duration) : wait_for({UiCommand::kRetry}, duration);
      if (waited.end == WaitEnd::kCommand && *waited.command == UiCommand::kCancel) cancelled = true;
      if (waited.end == WaitEnd::kWindowClosed || waited.end == WaitEnd::kWindowGone) over = waited;
    };
    hooks.status_page_url = settings_.status_page_url;

    PairingResult result = run_pairing_attempt(p_.service, secret_, p_.clock, hooks);
    if (over) return end_of(*over);
    switch (result.outcome) {
      case PairingOutcome::kPaired:
        publish_state(ui::states::kStarting);
        service_answered_ = true;
        return Step::kOffer;
      case PairingOutcome::kOffline:
      case PairingOutcome::kExpired:
        publish_state(ui::states::kStarting);
        return Step::kDeviceCheck;
      case PairingOutcome::kDenied:
      case PairingOutcome::kCancelled:
        log(kEventExitClean);
        return Step::kEnd;
      case PairingOutcome::kWindowFailed:
        window_failed(result.failure.value_or(Failure{std::string(ui::kWebappStart), {}}));
        return Step::kEnd;
    }
    return Step::kEnd;
  }

  Step offer() {
    std::optional<package::VersionId> current;
    if (installed(state_.current)) current = *state_.current;
    auto answer = p_.service.fetch_offer(secret_, settings_.launcher_version, current);
    if (!answer) {
      if (answer.error().is_rejected()) return error_then(kReasonAccountCheck, Step::kDeviceCheck);
      if (current) return Step::kStart;
      return offline_then(answer.error(), Step::kDeviceCheck);
    }
    service_answered_ = true;
    if (!answer->package) {
      offer_.reset();
      if (current) return Step::kStart;
      return error_then(kReasonAccountCheck, Step::kDeviceCheck);
    }
    offer_ = std::move(*answer->package);
    return Step::kInstall;
  }

  // Deep when this version's last start failed or a repair has just installed it.
  CheckDepth depth_for(const std::string& name) const {
    const auto it = state_.failed_starts.find(name);
    return deep_next_ || (it != state_.failed_starts.end() && it->second > 0) ? CheckDepth::kDeep
                                                                              : CheckDepth::kQuick;
  }

  Result<package::Manifest> check_version(const std::string& name) {
    return p_.check.check(p_.workspace.version_dir(name), name, depth_for(name));
  }

  Step install() {
    const package::VersionId offered{offer_->edition, offer_->version};
    const std::string name = offered.name();
    // The installed version itself is checked when it starts; damage found there is shown and
    // reported, and the user's Retry installs it again from its own package (mend).
    if (installed(state_.current) && *state_.current == offered) return Step::kStart;

    auto done = p_.installer.install(secret_, *offer_, state_);
    if (done) {
      if (state_.current != offered) {
        state_.previous = state_.current;
        state_.current = offered;
      }
      notice_.reset();
      save_state();
      log(kEventInstalled);
      return Step::kStart;
    }
    const std::string code = done.error().code;
    if (package::is_integrity_failure(code)) report_once(code, name);
    const bool usable = installed(state_.current);
    if (download::is_notice(code)) {
      if (!usable) return error_then(code, Step::kDeviceCheck);
      notice_ = code;
      return Step::kStart;
    }
    if (!usable) return error_then(code, Step::kDeviceCheck);
    log(code);
    return Step::kStart;
  }

  // The version this run starts: the current one, or the previous one when the current one cannot
  // be started in this run (a time-out, damage that could not be mended).
  const package::VersionId& run_version() const { return run_instead_ ? *run_instead_ : *state_.current; }

  // A previous version that can take over: installed, not marked bad, and whole; never while it
  // already runs in the current one's place.
  bool has_fallback() {
    if (run_instead_ || !installed(state_.previous)) return false;
    const std::string name = state_.previous->name();
    if (std::find(state_.bad_versions.begin(), state_.bad_versions.end(), name) != state_.bad_versions.end())
      return false;
    return p_.check.check(p_.workspace.version_dir(name), name, CheckDepth::kQuick).has_value();
  }

  Step fall_back(const std::string& failed) {
    if (std::find(state_.bad_versions.begin(), state_.bad_versions.end(), failed) ==
        state_.bad_versions.end())
      state_.bad_versions.push_back(failed);
    state_.health_timeouts.erase(failed);
    state_.current = state_.previous;
    state_.previous.reset();
    save_state();
    log(kEventUpdateFallback);
    publish_state(ui::states::kStarting);
    return Step::kStart;
  }

  // The previous version runs in place of the current one for this run only; the state file keeps
  // the current one for the next start.
  Step run_previous_instead(std::string_view event) {
    run_instead_ = state_.previous;
    log(event);
    publish_state(ui::states::kStarting);
    return Step::kStart;
  }

  Step start() {
    if (!state_.current) return error_then(kReasonChanged, Step::kDeviceCheck);
    const package::VersionId version = run_version();
    const std::string name = version.name();
    Result<package::Manifest> manifest = check_version(name);
    if (!manifest) {
      report_once(package::kInstalledFiles, name);
      if (!service_answered_) log(kEventIntegrityOffline);
      deep_next_ = true;
      return error_then(kReasonDamaged, Step::kMend);
    }
    deep_next_ = false;

    publish_state(ui::states::kOpening);
    auto app = p_.runner.start(p_.workspace.version_dir(name), *manifest);
    if (!app) return failed_start(name, app.error());
    app_ = std::move(*app);
    // The start may take long; a window the user closed meanwhile is not opened again for the app.
    if (auto gone = watch_window()) return end_of({*gone, std::nullopt});

    if (auto shown = p_.window.show(app_->url(), std::nullopt); !shown) {
      window_failed(shown.error());
      stop_app();
      return Step::kEnd;
    }
    page_ = Page::kApp;
    publish_state(ui::states::kRunning);
    if (above_highest_worked(version, state_.highest_worked)) state_.highest_worked = version;
    state_.failed_starts.erase(name);
    state_.health_timeouts.erase(name);
    save_state();
    log(ui::states::kRunning);

    // The offer's partial download stays for a later resume when this run went on without it; the
    // current version stays beside the previous one that runs in its place.
    std::vector<std::string> keep{name};
    std::vector<std::string> archives{name};
    const auto add = [](std::vector<std::string>& names, const std::string& more) {
      if (std::find(names.begin(), names.end(), more) == names.end()) names.push_back(more);
    };
    if (run_instead_) {
      add(keep, state_.current->name());
      add(archives, state_.current->name());
    }
    if (state_.previous) add(keep, state_.previous->name());
    if (offer_) archives.push_back(package::VersionId{offer_->edition, offer_->version}.name());
    p_.workspace.remove_unused(keep, archives);
    return Step::kRunning;
  }

  Step failed_start(const std::string& name, const Failure& failure) {
    const std::string& reason = failure.code;
    // The port is another program's: not the version's fault.
    if (reason == runner::kPortBusy || reason == runner::kPortTaken) return error_then(reason, Step::kStart);
    log(reason);

    const bool fallback = has_fallback();
    if (fallback && above_highest_worked(run_version(), state_.highest_worked)) {
      // An exit during the start is the version's fault at once; a time-out may be a slow machine,
      // so the version gets its next start before it is bad.
      if (reason == runner::kHealthTimeout && ++state_.health_timeouts[name] < kHealthTimeoutLimit) {
        save_state();
        return run_previous_instead(kEventTimeoutFallback);
      }
      return fall_back(name);
    }
    const std::uint32_t count = ++state_.failed_starts[name];
    save_state();
    if (count >= kFailedStartLimit) {
      if (fallback) return fall_back(name);
      return error_then(reason, Step::kRepair, true);
    }
    return error_then(reason, Step::kStart);
  }

  Step running() {
    const WaitResult waited = wait_for({}, std::nullopt);
    if (waited.end != WaitEnd::kAppEnded) return end_of(waited);
    const auto ended = app_->ended();
    stop_app();  // what the app left behind ends with it
    return error_then(ended ? ended->code : std::string(runner::kClosedRunPrefix), Step::kStart);
  }

  Step sign_out() {
    if (!store::sign_out_succeeded(p_.service.sign_out(secret_)))
      return error_then(store::kSignoutFailed, Step::kStart);
    stop_app();
    return error_then(store::kStatusSignedOut, Step::kPairing);
  }

  // The damaged version installed again from its own package; when that cannot be had, the previous
  // version for this run; when neither, an error of its own whose Retry tries all of it again.
  Step mend() {
    const package::VersionId version = run_version();
    const std::string name = version.name();
    const bool offer_is_it =
        offer_ && offer_->edition == version.edition && offer_->version == version.version;
    auto repaired = p_.installer.repair(secret_, version, offer_is_it ? &*offer_ : nullptr);
    if (repaired) {
      log(kEventRepaired);
      deep_next_ = true;
      return Step::kStart;
    }
    const std::string code = repaired.error().code;
    log(code);
    if (package::is_integrity_failure(code)) report_once(code, name);
    if (has_fallback()) return run_previous_instead(kEventDamagedFallback);
    return error_then(kReasonRepairFailed, Step::kMend);
  }

  Step repair() {
    publish_state(ui::states::kRepairing);
    stop_app();
    if (auto moved = p_.workspace.back_up_for_repair(); !moved) {
      log(kReasonBackupFailed);
      return error_then(kReasonBackupFailed, Step::kRepair);
    }
    state_store::reset(state_);
    run_instead_.reset();
    save_state();
    deep_next_ = true;
    offer_.reset();
    publish_state(ui::states::kStarting);
    return Step::kOffer;
  }

  const LaunchPieces& p_;
  const LaunchSettings& settings_;
  std::string secret_;
  LauncherState state_;
  std::optional<store::PackageOffer> offer_;
  std::optional<std::string> notice_;
  std::optional<std::string> logged_notice_;         // the notice last written to the log
  std::vector<std::string> logged_since_publish_;    // what the steps logged since the last publish
  std::uint64_t prompts_ = 0;                        // prompt ids given so far
  std::uint64_t shown_prompt_ = 0;                   // the prompt of the last snapshot (0: none)
  std::optional<std::uint64_t> dropped_logged_for_;  // the shown prompt when a drop was last logged
  std::set<std::string> reported_;
  std::deque<Instant> crashes_;
  std::unique_ptr<StartedApp> app_;
  std::optional<package::VersionId> run_instead_;  // runs in the current version's place this run
  Page page_ = Page::kStatus;                      // start-up opened the window on the status page
  bool service_answered_ = false;
  bool deep_next_ = false;  // the next check of the current version is the deep one
};

}  // namespace

void run_launch_sequence(const LaunchPieces& pieces, const LaunchSettings& settings) {
  Sequence sequence(pieces, settings);
  sequence.run();
}

}  // namespace rz::core
