// The launch sequence over fakes: for each part of the road, a table of situations with what the
// user sees (state, reason, notice, repair), what is saved, logged and reported, and where the road
// goes on.
#include "core/launch_sequence.hpp"

#include <gtest/gtest.h>

#include "launch_fakes.hpp"

namespace rz::core {
namespace {

using namespace test;
using namespace std::chrono_literals;
using Words = std::vector<std::string>;

// The word a snapshot gives for the running state when it carries no notice. Cases that expect a
// notice spell the whole word out, as in "running +space", because the lists are compared word for
// word.
const std::string kRunning = "running";
// The page the window is sent to once the app has started. The lists of shown pages are compared
// with this exact text, trailing slash included.
const std::string kAppPage = "http://127.0.0.1:47615/";

// Matches whole entries, not parts of them: "pc-package" alone would not be found in a list that
// holds "pc-package 1.0.10 null".
bool contains(const Words& words, const std::string& word) {
  return std::find(words.begin(), words.end(), word) != words.end();
}

// Words in `expected` appear in `actual` in this order (others may come between).
::testing::AssertionResult in_order(const Words& actual, const Words& expected) {
  // The search position moves forward through the actual words and never back, so one pass settles
  // the order. An empty `expected` succeeds at once, and words that are not asked for go
  // unnoticed, so a test that must rule a word out needs a check of its own.
  auto it = actual.begin();
  for (const auto& word : expected) {
    it = std::find(it, actual.end(), word);
    if (it == actual.end()) {
      // The failure text lists every actual word in brackets, so a log mismatch can be read from
      // the test output without running the case again.
      std::string all;
      for (const auto& a : actual) all += "[" + a + "] ";
      return ::testing::AssertionFailure() << "missing or out of order: " << word << " in " << all;
    }
    // Stepping past the match keeps one entry from serving twice. Expecting "running", "running"
    // against a list with a single "running" fails at the second word, and the restart cases
    // depend on that.
    ++it;
  }
  return ::testing::AssertionSuccess();
}

// The plain road, with nothing installed and every fake left at its defaults. The lists are
// compared whole here, so an extra request, install, check or log line on this road fails the
// test, while most later tests look at one part of it.
TEST(LaunchSequence, FirstStartInstallsStartsShowsTheAppAndSavesWhatWorked) {
  World w;
  w.run();
  // The last word of the request is the installed version the service is told about. It is "null"
  // here as nothing is installed; with 1.0.0 installed other tests expect "workspace-1.0.0" in the
  // same place.
  EXPECT_EQ(w.service.calls, (Words{"pc-check", "pc-package 1.0.10 null"}));
  EXPECT_EQ(w.installer.installs, (Words{name("1.0.0")}));
  EXPECT_EQ(w.check.checks, (Words{name("1.0.0") + " quick"}));
  // The runner notes which state was last published when it was asked to start, which proves that
  // "opening" is on the page before the app starts and that "running" follows the start.
  EXPECT_EQ(w.runner.states_at_start, (Words{"opening"}));
  EXPECT_EQ(w.window.shows, (Words{kAppPage}));
  EXPECT_EQ(w.snapshot.words(), (Words{"opening", kRunning}));
  EXPECT_EQ(w.log.lines, (Words{"check-start", "installed", "running", "window-closed", "exit-clean"}));
  // Stops the test here if nothing was saved, since the lines below read the last save.
  ASSERT_FALSE(w.state.saves.empty());
  EXPECT_EQ(w.state.last().current, v("1.0.0"));
  // There was no current version for the new one to replace, so there is nothing to fall back to
  // yet.
  EXPECT_EQ(w.state.last().previous, std::nullopt);
  EXPECT_EQ(w.state.last().highest_worked, v("1.0.0"));
  EXPECT_TRUE(*w.runner.stopped.at(0));  // closing the window ends the app
  EXPECT_TRUE(w.service.reports.empty());
}

// Each failure puts its own error on the page and waits for Retry, after which the road goes on to
// the device check. The folders come before the secret, so the case with both failures shows
// "workspace" first and "device-store" second.
TEST(LaunchSequence, PreparingTheDataDirectory) {
  struct Case {
    const char* name;
    // How many times the step fails before it succeeds; 0 means it works the first time.
    int prepare_failures;
    int secret_failures;
    Words seen;
  } cases[] = {
      {"folders fail once", 1, 0, {"error workspace", "opening", kRunning}},
      {"secret cannot be stored", 0, 1, {"error device-store", "opening", kRunning}},
      {"both, one after the other", 1, 1, {"error workspace", "error device-store", "opening", kRunning}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    World w;
    w.workspace.prepare_failures = c.prepare_failures;
    w.workspace.secret_failures = c.secret_failures;
    // The map goes from the reason on the page to the command the user gives for it. Both reasons
    // are listed for every case, and an entry whose reason never shows has no effect.
    w.answer({{"workspace", UiCommand::kRetry}, {"device-store", UiCommand::kRetry}});
    w.run();
    EXPECT_EQ(w.snapshot.words(), c.seen);
    // Nothing reaches the service before the secret exists; the state is read once.
    EXPECT_EQ(w.service.calls.front(), "pc-check");
    EXPECT_TRUE(in_order(w.log.lines, {"check-start", "running"}));
  }
}

// What each answer to the device check leads to. An active device goes on to the offer, an
// unlinked or signed-out one pairs without asking, and a revoked one pairs after a Retry. A
// temporary failure starts the installed version or else waits offline, while a rejection stops at
// an error even with a version installed.
TEST(LaunchSequence, DeviceCheck) {
  struct Case {
    const char* name;
    // Taken from the front, one for each "pc-check". Where a case shows an error that leads back
    // to the check, the second answer is the one that lets the run go on.
    std::deque<ServiceResult<store::PcCheckAnswer>> answers;
    bool installed;
    std::map<std::string, UiCommand> user;
    Words seen;
    Words calls;  // the service's requests up to the offer (or the start)
    // Time on the fake clock over the whole run. It pins the offline wait: 15 s without a hint,
    // the hint itself when there is one (40 gives 40000 ms), and at least 1 s, so a hint of 0
    // gives 1000 ms rather than a loop without a pause.
    Millis elapsed;
    // Whether the offline wait was logged. It is true even when Retry ends the wait after 0 ms,
    // and false when the installed version starts instead, because that road never waits.
    bool offline_wait;
  } cases[] = {
      {.name = "signed in",
       .answers = {status_answer("active")},
       .installed = false,
       .user = {},
       .seen = {"opening", kRunning},
       .calls = {"pc-check", "pc-package 1.0.10 null"},
       .elapsed = 0ms,
       .offline_wait = false},
      {.name = "offline with the app installed starts it",
       .answers = {temporary()},
       .installed = true,
       .user = {},
       .seen = {"opening", kRunning},
       .calls = {"pc-check"},
       .elapsed = 0ms,
       .offline_wait = false},
      {.name = "offline waits 15 s",
       .answers = {temporary(), status_answer("active")},
       .installed = false,
       .user = {},
       .seen = {"error offline", "opening", kRunning},
       .calls = {"pc-check", "pc-check", "pc-package 1.0.10 null"},
       .elapsed = 15000ms,
       .offline_wait = true},
      {.name = "offline waits for the hint",
       .answers = {temporary(40), status_answer("active")},
       .installed = false,
       .user = {},
       .seen = {"error offline", "opening", kRunning},
       .calls = {"pc-check", "pc-check", "pc-package 1.0.10 null"},
       .elapsed = 40000ms,
       .offline_wait = true},
      {.name = "a hint of 0 s still waits a moment",
       .answers = {temporary(0), status_answer("active")},
       .installed = false,
       .user = {},
       .seen = {"error offline", "opening", kRunning},
       .calls = {"pc-check", "pc-check", "pc-package 1.0.10 null"},
       .elapsed = 1000ms,
       .offline_wait = true},
      {.name = "offline ends at once on Retry",
       .answers = {temporary(), status_answer("active")},
       .installed = false,
       .user = {{"offline", UiCommand::kRetry}},
       .seen = {"error offline", "opening", kRunning},
       .calls = {"pc-check", "pc-check", "pc-package 1.0.10 null"},
       .elapsed = 0ms,
       .offline_wait = true},
      {.name = "rejected",
       .answers = {rejected(), status_answer("active")},
       .installed = true,
       .user = {{"account-check", UiCommand::kRetry}},
       .seen = {"error account-check", "opening", kRunning},
       .calls = {"pc-check", "pc-check", "pc-package 1.0.10 workspace-1.0.0"},
       .elapsed = 0ms,
       .offline_wait = false},
      {.name = "revoked: Retry pairs again",
       .answers = {status_answer("revoked"), status_answer("active")},
       .installed = false,
       .user = {{"revoked", UiCommand::kRetry}},
       .seen = {"error revoked", "pending", "opening", kRunning},
       .calls = {"pc-check", "pc-start", "pair-check ABCDEF012345", "pc-package 1.0.10 null"},
       .elapsed = 0ms,
       .offline_wait = false},
      {.name = "unlinked pairs",
       .answers = {status_answer("unlinked")},
       .installed = false,
       .user = {},
       .seen = {"pending", "opening", kRunning},
       .calls = {"pc-check", "pc-start", "pair-check ABCDEF012345", "pc-package 1.0.10 null"},
       .elapsed = 0ms,
       .offline_wait = false},
      {.name = "signed out pairs",
       .answers = {status_answer("signed_out")},
       .installed = false,
       .user = {},
       .seen = {"pending", "opening", kRunning},
       .calls = {"pc-check", "pc-start", "pair-check ABCDEF012345", "pc-package 1.0.10 null"},
       .elapsed = 0ms,
       .offline_wait = false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    World w;
    w.service.device = c.answers;
    // The arguments are the current version, the previous one and the highest that has worked.
    // Here 1.0.0 has worked before and has no version behind it.
    if (c.installed) w.installed("1.0.0", std::nullopt, "1.0.0");
    w.answer(c.user);
    w.run();
    EXPECT_EQ(w.snapshot.words(), c.seen);
    EXPECT_EQ(w.service.calls, c.calls);
    // Nothing but the offline wait adds time in these cases. The pairing ones stay at 0 ms too, as
    // their first poll comes at once and is already answered with approval.
    EXPECT_EQ(w.elapsed(), c.elapsed);
    EXPECT_EQ(w.log.has(kEventOfflineWait), c.offline_wait);
    // Whatever the detour, each case ends with one single start of the same version.
    EXPECT_EQ(w.runner.starts, (Words{name("1.0.0")}));
  }
}

// How a pairing can end: approved, cancelled, denied, failed before it began, or cut short by the
// window. Each case checks the states, the pages the window was sent to and whether the road
// reached the offer.
TEST(LaunchSequence, PairingAttempt) {
  struct Case {
    const char* name;
    std::function<void(World&)> setup;
    Words seen;
    Words shows;
    // Whether the request for a package was made at all. A pairing that did not succeed must not
    // get that far; the case where "pc-start" fails does, because its second device check answers
    // "active".
    bool reaches_offer;
    // Words that must appear in this order, with others allowed between them, so it need not be
    // the literal end of the log.
    Words log_tail;
  } cases[] = {
      {.name = "approved after two polls",
       .setup =
           [](World& w) {
             // Two polls without a decision and a third that approves. "pending" is still expected
             // once, so polling again does not publish the state again.
             w.service.pairing = {status_answer("unlinked"), status_answer("unlinked"),
                                  status_answer("active")};
           },
       .seen = {"pending", "opening", kRunning},
       .shows = {kOrigin + "/desktop-login ABCDEF012345." + std::string(32, 'b'), kStatusPage, kAppPage},
       .reaches_offer = true,
       .log_tail = {"pair-started", "installed", "running"}},
      {.name = "cancelled while pending",
       .setup =
           [](World& w) {
             w.service.pairing = {status_answer("unlinked")};
             // The script is handed the current snapshot and returns a command, or nothing to
             // leave the page alone. Cancel is sent in the pending state alone, and it ends the
             // run cleanly without reaching the offer.
             w.user.script = [](const ui::StatusSnapshot& s) -> std::optional<UiCommand> {
               if (s.state == ui::states::kPending) return UiCommand::kCancel;
               return std::nullopt;
             };
           },
       .seen = {"pending"},
       .shows = {kOrigin + "/desktop-login ABCDEF012345." + std::string(32, 'b')},
       .reaches_offer = false,
       .log_tail = {"pair-started", "exit-clean"}},
      {.name = "denied: the run ends after 7 s",
       .setup = [](World& w) { w.service.pairing = {status_answer("pair-denied")}; },
       .seen = {"pending", "error denied-close"},
       .shows = {kOrigin + "/desktop-login ABCDEF012345." + std::string(32, 'b'), kStatusPage},
       .reaches_offer = false,
       .log_tail = {"pair-started", "exit-clean"}},
      {.name = "pc-start fails: offline, then the device check again",
       .setup =
           [](World& w) {
             // The pairing never gets a code, so the window is not sent to the sign-in page and
             // the app page is the only one shown. "pending" comes before "error offline", which
             // means the state is published before the request is made. After the wait the device
             // check runs again and takes the second answer.
             w.service.pairing_starts = false;
             w.service.device = {status_answer("unlinked"), status_answer("active")};
           },
       .seen = {"pending", "error offline", "opening", kRunning},
       .shows = {kAppPage},
       .reaches_offer = true,
       .log_tail = {"installed", "running"}},
      {.name = "the window cannot show the sign-in page",
       .setup = [](World& w) { w.window.show_fails = true; },
       .seen = {"pending"},
       .shows = {kOrigin + "/desktop-login ABCDEF012345." + std::string(32, 'b')},
       .reaches_offer = false,
       .log_tail = {"check-start", "webapp-start"}},
      {.name = "the window closed while pending",
       .setup =
           [](World& w) {
             w.service.pairing = {status_answer("unlinked")};
             // Closes the window after a few waits between polls, not before the pairing starts,
             // so the case covers a close noticed in the middle of the wait. The log must then
             // have "window-closed" ahead of "exit-clean". The script refers to `w`, which lives
             // until the end of the same loop pass.
             w.user.script = [&w](const ui::StatusSnapshot&) -> std::optional<UiCommand> {
               if (w.clock.sleeps().size() > 3) w.window.closed = true;
               return std::nullopt;
             };
           },
       .seen = {"pending"},
       .shows = {kOrigin + "/desktop-login ABCDEF012345." + std::string(32, 'b')},
       .reaches_offer = false,
       .log_tail = {"pair-started", "window-closed", "exit-clean"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    World w;
    // Set before the case's own setup, so that a case can replace these answers, as the one with
    // the failing "pc-start" does.
    w.service.device = {status_answer("unlinked"), status_answer("active")};
    c.setup(w);
    w.run();
    EXPECT_EQ(w.snapshot.words(), c.seen);
    EXPECT_EQ(w.window.shows, c.shows);
    EXPECT_EQ(contains(w.service.calls, "pc-package 1.0.10 null"), c.reaches_offer);
    EXPECT_TRUE(in_order(w.log.lines, c.log_tail));
  }
  {
    // When the window cannot show a page, the status page is no way to tell the user either, so
    // the reason has to go out through the window's message instead.
    SCOPED_TRACE("a window failure is shown to the user");
    World w;
    w.service.device = {status_answer("unlinked")};
    w.window.show_fails = true;
    w.run();
    EXPECT_EQ(w.window.messages, (Words{"webapp-start"}));
  }
}

// A pairing that nobody answers ends by itself, shows "pair-expired" for a while and goes back to
// the device check, which decides whether to pair again.
TEST(LaunchSequence, PairingExpiresAfterFiveMinutesAndStartsOverWithANewCode) {
  World w;
  // One answer for each device check: the first two lead to a pairing that expires, and the third
  // lets the run finish. That is why "pc-start" is expected twice.
  w.service.device = {status_answer("unlinked"), status_answer("unlinked"), status_answer("active")};
  // This single answer serves all 200 polls, so the pairing fake goes on repeating its last
  // answer.
  w.service.pairing = {status_answer("unlinked")};
  w.run();
  EXPECT_EQ(std::count(w.service.calls.begin(), w.service.calls.end(), "pc-start"), 2);
  EXPECT_EQ(w.snapshot.words(),
            (Words{"pending", "error pair-expired", "pending", "error pair-expired", "opening", kRunning}));
  // Each attempt: 100 polls 3 s apart, then 15 s on "pair-expired".
  EXPECT_EQ(std::count(w.service.calls.begin(), w.service.calls.end(), "pair-check ABCDEF012345"), 200);
  // Two rounds of 315 s, 630000 ms in all. There is a wait after the last poll as well, as 100
  // polls with waits only between them would make 297 s, not 300 s.
  EXPECT_EQ(w.elapsed(), 2 * (300000ms + 15000ms));
}

TEST(LaunchSequence, CommandsAStateDoesNotOfferAreDropped) {
  // A Retry while pending neither ends the pairing nor speeds up its polls; a Cancel in an error
  // state does nothing either.
  World w;
  // The rejection in the middle is a trap. If a Retry ended the pairing, the device check would
  // run again, take this answer and put "error account-check" among the states, where the test
  // expects none.
  w.service.device = {status_answer("unlinked"), rejected(), status_answer("active")};
  w.service.pairing = {status_answer("unlinked"), status_answer("unlinked"), status_answer("active")};
  int retries = 0;
  w.user.script = [&](const ui::StatusSnapshot& s) -> std::optional<UiCommand> {
    // The script has to close the window itself, or the run would go on for as long as the app
    // does.
    if (s.state == ui::states::kRunning) w.window.closed = true;
    // The state is tested first, so the counter goes up in the pending state alone. Up to five
    // Retry commands are sent there, and none of them may have an effect.
    if (s.state == ui::states::kPending && retries++ < 5) return UiCommand::kRetry;
    return std::nullopt;
  };
  w.run();
  EXPECT_EQ(std::count(w.service.calls.begin(), w.service.calls.end(), "pair-check ABCDEF012345"), 3);
  // Three polls with two waits of 3 s between them: the first poll comes at once and the third
  // brings the approval. A Retry that cut a wait short would make this smaller.
  EXPECT_EQ(w.elapsed(), 6000ms);
  EXPECT_EQ(w.snapshot.words(), (Words{"pending", "opening", kRunning}));
}

// The three ways to get no package differ in what an installed version is worth. After a temporary
// failure or an answer without a package the installed version runs. A rejection stops at
// "account-check" even when one is installed.
TEST(LaunchSequence, Offer) {
  using Offer = ServiceResult<store::PcPackageAnswer>;
  // A successful answer that holds no package, which is not the same as a failed request. Without
  // an installed version it shows "account-check", where a temporary failure shows "offline".
  const Offer none = store::PcPackageAnswer{};
  const Offer down = tl::unexpected(ServiceError::temporary("down"));
  const Offer refused = tl::unexpected(ServiceError::rejected(store::kHttp4xx));
  struct Case {
    const char* name;
    Offer first;
    bool installed;
    Words seen;
    std::string request;
    Words starts;
  } cases[] = {
      {.name = "temporary: go on with the installed version",
       .first = down,
       .installed = true,
       .seen = {"opening", kRunning},
       .request = "pc-package 1.0.10 workspace-1.0.0",
       .starts = {name("1.0.0")}},
      {.name = "temporary without one: offline",
       .first = down,
       .installed = false,
       .seen = {"error offline", "opening", kRunning},
       .request = "pc-package 1.0.10 null",
       .starts = {name("1.0.0")}},
      {.name = "no package: go on with the installed version",
       .first = none,
       .installed = true,
       .seen = {"opening", kRunning},
       .request = "pc-package 1.0.10 workspace-1.0.0",
       .starts = {name("1.0.0")}},
      {.name = "no package without one",
       .first = none,
       .installed = false,
       .seen = {"error account-check", "opening", kRunning},
       .request = "pc-package 1.0.10 null",
       .starts = {name("1.0.0")}},
      {.name = "rejected even with one installed",
       .first = refused,
       .installed = true,
       .seen = {"error account-check", "opening", kRunning},
       .request = "pc-package 1.0.10 workspace-1.0.0",
       .starts = {name("1.0.0")}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    World w;
    if (c.installed) w.installed("1.0.0", std::nullopt, "1.0.0");
    // The second answer is a good offer, taken after the error has been left. The cases that go on
    // with the installed version start without needing it.
    w.service.offers = {c.first, store::PcPackageAnswer{offer_of("1.0.0")}};
    // Only "account-check" gets an answer from the user. The offline case leaves its error when
    // its wait is over.
    w.answer({{"account-check", UiCommand::kRetry}});
    w.run();
    EXPECT_EQ(w.snapshot.words(), c.seen);
    // The first call is the device check, so the second is the first request for a package, made
    // before any error or Retry.
    EXPECT_EQ(w.service.calls.at(1), c.request);
    EXPECT_EQ(w.runner.starts, c.starts);
  }
}

// With a version installed, a failed install never keeps the user out: that version runs. What
// differs is the trace it leaves. A launcher that is too old, a downgrade and a lack of space put
// a notice on the page, a bad signature is reported to the service, and a failed download is only
// logged. With nothing installed the same kinds of failure become errors with Retry.
TEST(LaunchSequence, InstallDecisionAndOutcomes) {
  struct Case {
    const char* name;
    std::optional<std::string> current;
    std::string offered;
    // One entry for each install, taken from the front; once they are used up, installs succeed.
    // Two failures with two Retry presses therefore make three installs.
    std::deque<std::string> install_failures;
    std::set<std::string> damaged;
    // How often the user presses Retry before closing the window. The case with a manifest fault
    // fails twice with one press, so it ends on its second error without ever starting the app.
    int retries;
    Words installs;
    Words seen;
    // What the service is told about damage or a failed integrity check. A fault that comes back
    // in the same run is reported once: the archive hash fails twice, is logged twice and has one
    // entry here.
    Words reports;
    // The versions in the state after the run. An update moves the old current version to
    // previous, while a failed update leaves both as they were.
    std::optional<std::string> saved_current, saved_previous;
    Words log;  // after "check-start", before "window-closed" and "exit-clean"
    // Installing a damaged version again is recorded apart from ordinary installs. The "+offer"
    // mark appears when the service's offer is for that same version, and is missing when the
    // service is offline or offers another one.
    Words repairs = {};
  } cases[] = {
      {.name = "the same version, whole: no install",
       .current = "1.0.0",
       .offered = "1.0.0",
       .install_failures = {},
       .damaged = {},
       .retries = 0,
       .installs = {},
       .seen = {"opening", kRunning},
       .reports = {},
       .saved_current = "1.0.0",
       .saved_previous = std::nullopt,
       .log = {"running"}},
      {.name = "the same version with a file of the wrong size: damaged, Retry installs it again",
       .current = "1.0.0",
       .offered = "1.0.0",
       .install_failures = {},
       .damaged = {name("1.0.0")},
       .retries = 1,
       .installs = {},
       .seen = {"error damaged", "opening", kRunning},
       .reports = {"installed-files workspace-1.0.0"},
       .saved_current = "1.0.0",
       .saved_previous = std::nullopt,
       .log = {"integrity-report-sent", "damaged", "repaired", "running"},
       .repairs = {name("1.0.0") + " +offer"}},
      {.name = "an update",
       .current = "1.0.0",
       .offered = "1.1.0",
       .install_failures = {},
       .damaged = {},
       .retries = 0,
       .installs = {name("1.1.0")},
       .seen = {"opening", kRunning},
       .reports = {},
       .saved_current = "1.1.0",
       .saved_previous = "1.0.0",
       .log = {"installed", "running"}},
      {.name = "launcher too old: notice, the installed one runs",
       .current = "1.0.0",
       .offered = "1.1.0",
       .install_failures = {"launcher-old"},
       .damaged = {},
       .retries = 0,
       .installs = {name("1.1.0")},
       .seen = {"opening +launcher-old", "running +launcher-old"},
       .reports = {},
       .saved_current = "1.0.0",
       .saved_previous = std::nullopt,
       .log = {"launcher-old", "running"}},
      {.name = "downgrade skipped",
       .current = "1.1.0",
       .offered = "1.0.0",
       .install_failures = {"downgrade"},
       .damaged = {},
       .retries = 0,
       .installs = {name("1.0.0")},
       .seen = {"opening +downgrade", "running +downgrade"},
       .reports = {},
       .saved_current = "1.1.0",
       .saved_previous = std::nullopt,
       .log = {"downgrade", "running"}},
      {.name = "no space for the update",
       .current = "1.0.0",
       .offered = "1.1.0",
       .install_failures = {"space"},
       .damaged = {},
       .retries = 0,
       .installs = {name("1.1.0")},
       .seen = {"opening +space", "running +space"},
       .reports = {},
       .saved_current = "1.0.0",
       .saved_previous = std::nullopt,
       .log = {"space", "running"}},
      {.name = "no space and nothing installed",
       .current = std::nullopt,
       .offered = "1.0.0",
       .install_failures = {"space"},
       .damaged = {},
       .retries = 1,
       .installs = {name("1.0.0"), name("1.0.0")},
       .seen = {"error space", "opening", kRunning},
       .reports = {},
       .saved_current = "1.0.0",
       .saved_previous = std::nullopt,
       .log = {"space", "installed", "running"}},
      {.name = "bad signature: reported, the installed one runs",
       .current = "1.0.0",
       .offered = "1.1.0",
       .install_failures = {"bad-signature"},
       .damaged = {},
       .retries = 0,
       .installs = {name("1.1.0")},
       .seen = {"opening", kRunning},
       .reports = {"bad-signature workspace-1.1.0"},
       .saved_current = "1.0.0",
       .saved_previous = std::nullopt,
       .log = {"integrity-report-sent", "bad-signature", "running"}},
      {.name = "a manifest fault without an installed version",
       .current = std::nullopt,
       .offered = "1.0.0",
       .install_failures = {"manifest-unsorted", "manifest-unsorted"},
       .damaged = {},
       .retries = 1,
       .installs = {name("1.0.0"), name("1.0.0")},
       .seen = {"error manifest-unsorted", "error manifest-unsorted"},
       .reports = {"manifest-unsorted workspace-1.0.0"},
       .saved_current = std::nullopt,
       .saved_previous = std::nullopt,
       .log = {"integrity-report-sent", "manifest-unsorted", "manifest-unsorted"}},
      {.name = "archive hash wrong twice, reported once",
       .current = std::nullopt,
       .offered = "1.0.0",
       .install_failures = {"zip-hash", "zip-hash"},
       .damaged = {},
       .retries = 2,
       .installs = {name("1.0.0"), name("1.0.0"), name("1.0.0")},
       .seen = {"error zip-hash", "error zip-hash", "opening", kRunning},
       .reports = {"zip-hash workspace-1.0.0"},
       .saved_current = "1.0.0",
       .saved_previous = std::nullopt,
       .log = {"integrity-report-sent", "zip-hash", "zip-hash", "installed", "running"}},
      {.name = "a download failure with an installed version",
       .current = "1.0.0",
       .offered = "1.1.0",
       .install_failures = {"download"},
       .damaged = {},
       .retries = 0,
       .installs = {name("1.1.0")},
       .seen = {"opening", kRunning},
       .reports = {},
       .saved_current = "1.0.0",
       .saved_previous = std::nullopt,
       .log = {"download", "running"}},
      {.name = "a download failure without one: Retry resumes",
       .current = std::nullopt,
       .offered = "1.0.0",
       .install_failures = {"download"},
       .damaged = {},
       .retries = 1,
       .installs = {name("1.0.0"), name("1.0.0")},
       .seen = {"error download", "opening", kRunning},
       .reports = {},
       .saved_current = "1.0.0",
       .saved_previous = std::nullopt,
       .log = {"download", "installed", "running"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    World w;
    // The current version is also entered as the highest that has worked, so no case here starts
    // from a version that is still unproven.
    if (c.current) w.installed(*c.current, std::nullopt, *c.current);
    w.service.offers = {store::PcPackageAnswer{offer_of(c.offered)}};
    w.installer.failures = c.install_failures;
    w.check.damaged = c.damaged;
    w.answer_retries(c.retries);
    w.run();
    EXPECT_EQ(w.installer.installs, c.installs);
    EXPECT_EQ(w.installer.repairs, c.repairs);
    EXPECT_EQ(w.snapshot.words(), c.seen);
    EXPECT_EQ(w.service.reports, c.reports);
    // A run that never gets the app running may save nothing. Its outcome is then the state it
    // began with, and the last save must not be read.
    const LauncherState last = w.state.saves.empty() ? w.state.initial : w.state.last();
    EXPECT_EQ(last.current ? std::optional<std::string>(last.current->version) : std::nullopt,
              c.saved_current);
    EXPECT_EQ(last.previous ? std::optional<std::string>(last.previous->version) : std::nullopt,
              c.saved_previous);
    // The whole log between the check's start and the window's close: each reason and notice the
    // page showed appears once for each time it was published.
    Words log{"check-start"};
    log.insert(log.end(), c.log.begin(), c.log.end());
    log.insert(log.end(), {"window-closed", "exit-clean"});
    EXPECT_EQ(w.log.lines, log);
  }
}

// A damaged version is installed again from its own package whatever the service offers; without
// its package the previous version runs for this run; without either the page says so and each
// Retry tries all of it again.
TEST(LaunchSequence, DamagedFilesAreReportedAndRepairedOnRetry) {
  // The defaults describe the plain case: the service is up and offers 1.0.0, there is no previous
  // version, one Retry is pressed and the mended 1.0.0 starts. A case names just the fields in
  // which it differs.
  struct Case {
    const char* name;
    bool service_down = false;
    std::string offered = "1.0.0";
    std::deque<std::string> install_failures = {};
    std::optional<std::string> previous = std::nullopt;
    // One entry for each repair, taken from the front. An empty string lets that repair succeed,
    // so "download" followed by "" fails on the first press and mends on the second.
    std::deque<std::string> repair_failures = {};
    int retries = 1;
    Words seen;
    Words log;
    Words installs = {};
    Words repairs;
    // The function has to be qualified here, because inside the struct the plain word means the
    // member with the case's name.
    Words starts = {test::name("1.0.0")};
    Words reports = {"installed-files workspace-1.0.0"};
  } cases[] = {
      {.name = "the service offers it: damaged, Retry installs it again from its own package",
       .seen = {"error damaged", "opening", kRunning},
       .log = {"integrity-report-sent", "repaired", "running"},
       .repairs = {name("1.0.0") + " +offer"}},
      {.name = "offline: damaged all the same, and Retry mends it (from the cached archive)",
       .service_down = true,
       .seen = {"error damaged", "opening", kRunning},
       .log = {"integrity-report-sent", "integrity-check-failed-offline", "repaired", "running"},
       .repairs = {name("1.0.0")}},
      {.name = "a newer offer that cannot be installed is not what mends it",
       .offered = "1.1.0",
       .install_failures = {"bad-version"},
       .seen = {"error damaged", "opening", kRunning},
       .log = {"bad-version", "integrity-report-sent", "repaired", "running"},
       .installs = {name("1.1.0")},
       .repairs = {name("1.0.0")}},
      {.name = "its package cannot be had: the previous version runs for this run",
       .previous = "0.9.0",
       .repair_failures = {"download"},
       .seen = {"error damaged", "opening", kRunning},
       .log = {"integrity-report-sent", "download", "damaged-fallback", "running"},
       .repairs = {name("1.0.0") + " +offer"},
       .starts = {name("0.9.0")}},
      {.name = "nothing can be had: an error of its own, and Retry tries again",
       .offered = "1.1.0",
       .install_failures = {"bad-version"},
       .repair_failures = {"download", ""},
       .retries = 2,
       .seen = {"error damaged", "error repair-failed", "opening", kRunning},
       .log = {"integrity-report-sent", "download", "repaired", "running"},
       .installs = {name("1.1.0")},
       .repairs = {name("1.0.0"), name("1.0.0")}},
      {.name = "its own archive fails its hash: reported besides the damage",
       .repair_failures = {"zip-hash", ""},
       .retries = 2,
       .seen = {"error damaged", "error repair-failed", "opening", kRunning},
       .log = {"zip-hash", "repaired", "running"},
       .repairs = {name("1.0.0") + " +offer", name("1.0.0") + " +offer"},
       .reports = {"installed-files workspace-1.0.0", "zip-hash workspace-1.0.0"}},
      {.name = "five presses while nothing can be had: each one tries the repair once",
       .repair_failures = {"download", "download", "download", "download", "download", "download"},
       .retries = 5,
       .seen = {"error damaged", "error repair-failed", "error repair-failed", "error repair-failed",
                "error repair-failed", "error repair-failed"},
       .log = {"download", "download", "download", "download", "download"},
       .repairs = Words(5, name("1.0.0") + " +offer"),
       .starts = {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    World w;
    w.installed("1.0.0", c.previous, "1.0.0");
    w.service.offers = {store::PcPackageAnswer{offer_of(c.offered)}};
    w.installer.failures = c.install_failures;
    w.installer.repair_failures = c.repair_failures;
    // A byte changed in place: only the hash finds it, and the deep check runs after a failed start.
    w.check.damaged = {name("1.0.0")};
    // Lets a quick check pass, so a case reaches "damaged" only if the deep check really ran.
    w.check.only_deep_finds = true;
    // One failed start in the saved state brings on the deep check. It also gives the last
    // assertion of the loop something to prove: once 1.0.0 is mended and runs, this count must be
    // gone.
    w.state.initial.failed_starts[name("1.0.0")] = 1;
    // With a version installed a temporary failure does not wait, so the run goes on without an
    // offer. The expected repair then has no "+offer" and has to manage without the service's
    // package.
    if (c.service_down) w.service.device = {temporary(), status_answer("active")};
    // The first press answers "damaged", and each later one answers "repair-failed". Five presses
    // with nothing to be had give five repairs and five "repair-failed" errors, one after each
    // press.
    w.answer_retries(c.retries);
    w.run();
    EXPECT_EQ(w.snapshot.words(), c.seen);
    EXPECT_TRUE(in_order(w.log.lines, c.log));
    EXPECT_EQ(w.installer.installs, c.installs);
    EXPECT_EQ(w.installer.repairs, c.repairs);
    EXPECT_EQ(w.service.reports, c.reports);
    EXPECT_EQ(w.runner.starts, c.starts);
    // Where no start is expected there is no last check, mended version or cleared count to look
    // at.
    if (c.starts.empty()) continue;
    // Reading the last element of an empty list would be undefined behaviour. An ASSERT would
    // leave the whole test, so the failure is recorded by hand and the loop goes on with the next
    // case.
    if (w.runner.starts.empty()) {
      ADD_FAILURE() << "nothing started";
      continue;
    }
    // What runs was checked deeply last; a mended version's count is cleared, a damaged one stays
    // current for the next start when the previous one stood in for it.
    EXPECT_EQ(w.check.checks.back(), c.starts.back() + " deep");
    EXPECT_EQ(w.state.last().current, v("1.0.0"));
    EXPECT_EQ(w.state.last().failed_starts.count(c.starts.back()), 0u);
  }
}

// Who is blamed for a failed start, and what runs next. An unproven version with a fallback is
// given up at its first exit, but a first health time-out only lets the previous version stand in
// for this run. A version that worked before, or has no fallback, shows an error and may be
// retried. Port trouble is never held against the version.
TEST(LaunchSequence, FailedStarts) {
  struct Case {
    const char* name;
    std::optional<std::string> previous;
    // The highest version that has worked. 1.1.0 counts as new when this is lower or empty, and as
    // proven when it is 1.1.0 itself.
    std::optional<std::string> worked;
    // One entry for each start, whichever version it is for; an empty string, or none left, lets
    // the start succeed. With three failures listed, 1.1.0 uses them up on three starts and the
    // fourth start, of 1.0.0, succeeds.
    std::deque<std::string> failures;
    Words seen;
    Words starts;
    std::string saved_current;
    // The versions marked bad. The list stays empty when the previous version only stands in for
    // one run.
    Words bad;
    std::uint32_t failed_count;  // of 1.1.0 in the last save
    bool fell_back;
    std::uint32_t timeouts_before = 0;  // health time-outs in a row of 1.1.0 in the state file
    std::uint32_t timeouts_after = 0;   // and in the last save
    bool ran_previous_once = false;     // the previous version ran in its place for this run only
  } cases[] = {
      {.name = "a new version with a fallback falls back at once",
       .previous = "1.0.0",
       .worked = "1.0.0",
       .failures = {"closed:start:3"},
       .seen = {"opening", "opening", kRunning},
       .starts = {name("1.1.0"), name("1.0.0")},
       .saved_current = "1.0.0",
       .bad = {name("1.1.0")},
       .failed_count = 0,
       .fell_back = true},
      {.name = "a new version without a fallback counts",
       .previous = std::nullopt,
       .worked = "1.0.0",
       .failures = {"closed:start:3", ""},
       .seen = {"opening", "error closed:start:3", "opening", kRunning},
       .starts = {name("1.1.0"), name("1.1.0")},
       .saved_current = "1.1.0",
       .bad = {},
       .failed_count = 0,
       .fell_back = false},
      {.name = "a version that worked before counts",
       .previous = "1.0.0",
       .worked = "1.1.0",
       .failures = {"health-timeout", ""},
       .seen = {"opening", "error health-timeout", "opening", kRunning},
       .starts = {name("1.1.0"), name("1.1.0")},
       .saved_current = "1.1.0",
       .bad = {},
       .failed_count = 0,
       .fell_back = false},
      {.name = "the third failure in a row with a fallback",
       .previous = "1.0.0",
       .worked = "1.1.0",
       .failures = {"closed:start:1", "closed:start:-9", "closed:start:1"},
       .seen = {"opening", "error closed:start:1", "opening", "error closed:start:-9", "opening", "opening",
                kRunning},
       .starts = {name("1.1.0"), name("1.1.0"), name("1.1.0"), name("1.0.0")},
       .saved_current = "1.0.0",
       .bad = {name("1.1.0")},
       .failed_count = 3,
       .fell_back = true},
      {.name = "a new version that only timed out: the previous one runs this time, the new one next time",
       .previous = "1.0.0",
       .worked = "1.0.0",
       .failures = {"health-timeout"},
       .seen = {"opening", "opening", kRunning},
       .starts = {name("1.1.0"), name("1.0.0")},
       .saved_current = "1.1.0",
       .bad = {},
       .failed_count = 0,
       .fell_back = false,
       .timeouts_after = 1,
       .ran_previous_once = true},
      {.name = "its second time-out in a row makes it bad",
       .previous = "1.0.0",
       .worked = "1.0.0",
       .failures = {"health-timeout"},
       .seen = {"opening", "opening", kRunning},
       .starts = {name("1.1.0"), name("1.0.0")},
       .saved_current = "1.0.0",
       .bad = {name("1.1.0")},
       .failed_count = 0,
       .fell_back = true,
       .timeouts_before = 1},
      {.name = "an exit after a time-out is bad at once",
       .previous = "1.0.0",
       .worked = "1.0.0",
       .failures = {"closed:start:-9"},
       .seen = {"opening", "opening", kRunning},
       .starts = {name("1.1.0"), name("1.0.0")},
       .saved_current = "1.0.0",
       .bad = {name("1.1.0")},
       .failed_count = 0,
       .fell_back = true,
       .timeouts_before = 1},
      {.name = "it runs after a time-out: the count is cleared",
       .previous = "1.0.0",
       .worked = "1.0.0",
       .failures = {""},
       .seen = {"opening", kRunning},
       .starts = {name("1.1.0")},
       .saved_current = "1.1.0",
       .bad = {},
       .failed_count = 0,
       .fell_back = false,
       .timeouts_before = 1},
      {.name = "port busy is not the version's fault",
       .previous = "1.0.0",
       .worked = std::nullopt,
       .failures = {"port-busy", ""},
       .seen = {"opening", "error port-busy", "opening", kRunning},
       .starts = {name("1.1.0"), name("1.1.0")},
       .saved_current = "1.1.0",
       .bad = {},
       .failed_count = 0,
       .fell_back = false},
      {.name = "a port another program holds is not the version's fault",
       .previous = "1.0.0",
       .worked = std::nullopt,
       .failures = {"port-taken", ""},
       .seen = {"opening", "error port-taken", "opening", kRunning},
       .starts = {name("1.1.0"), name("1.1.0")},
       .saved_current = "1.1.0",
       .bad = {},
       .failed_count = 0,
       .fell_back = false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    World w;
    w.installed("1.1.0", c.previous, c.worked);
    w.service.offers = {store::PcPackageAnswer{offer_of("1.1.0")}};
    w.runner.failures = c.failures;
    // Left out when it is zero, so that the state has no entry at all, as for a version that never
    // timed out.
    if (c.timeouts_before) w.state.initial.health_timeouts[name("1.1.0")] = c.timeouts_before;
    int retries = 0;
    w.user.script = [&](const ui::StatusSnapshot& s) -> std::optional<UiCommand> {
      if (s.state == ui::states::kRunning) w.window.closed = true;
      // The limit keeps a sequence that fails again and again from being retried without end. No
      // case here needs more than two presses.
      if (s.state == ui::states::kError && retries++ < 5) return UiCommand::kRetry;
      return std::nullopt;
    };
    w.run();
    EXPECT_EQ(w.snapshot.words(), c.seen);
    EXPECT_EQ(w.runner.starts, c.starts);
    EXPECT_EQ(w.state.last().current, v(c.saved_current));
    EXPECT_EQ(w.state.last().bad_versions, c.bad);
    EXPECT_EQ(w.log.has(kEventUpdateFallback), c.fell_back);
    if (c.fell_back) {
      // The fallback used up the previous version by making it current, and the bad one must not
      // take its place, or the next failure would lead back to it.
      EXPECT_EQ(w.state.last().previous, std::nullopt);
    }
    const auto& timeouts = w.state.last().health_timeouts;
    // A missing entry reads as zero. A time-out count that was cleared may therefore be absent
    // from the map and need not be stored as 0.
    EXPECT_EQ(timeouts.count(name("1.1.0")) ? timeouts.at(name("1.1.0")) : 0u, c.timeouts_after);
    // Standing in for one run has its own event. It must not be logged as an update fallback,
    // which gives the new version up for good.
    EXPECT_EQ(w.log.has(kEventTimeoutFallback), c.ran_previous_once);
    if (c.ran_previous_once) {
      // Both stay for the next start, which tries the new version again.
      EXPECT_EQ(w.state.last().previous, v("1.0.0"));
      EXPECT_TRUE(w.workspace.installed(name("1.1.0")));
      EXPECT_TRUE(w.workspace.installed(name("1.0.0")));
    }
    // A start that reached "running" clears the count of the version that runs.
    EXPECT_EQ(w.state.last().failed_starts.count(name(c.saved_current == "1.1.0" ? "1.1.0" : "1.0.0")), 0u);
    // A nonzero count has to show up in at least one of the saves made along the way, which proves
    // the failures were written down and not just kept in memory. Zero skips the search.
    if (c.failed_count) {
      bool saw = false;
      for (const auto& saved : w.state.saves)
        if (saved.failed_starts.count(name("1.1.0")) &&
            saved.failed_starts.at(name("1.1.0")) == c.failed_count)
          saw = true;
      EXPECT_TRUE(saw);
    }
  }
}

// The error snapshot tells the page whether it offers sign-in, by the rule the sequence itself
// follows when it waits for the user's answer.
TEST(LaunchSequence, ErrorSnapshotSaysWhetherSignInIsOffered) {
  struct Case {
    const char* failure;
    // Signing in again is offered after a health time-out or an exit, but not for a busy port.
    bool sign_in;
  } cases[] = {{"health-timeout", true}, {"closed:start:3", true}, {"port-busy", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.failure);
    World w;
    w.installed("1.1.0", "1.0.0", "1.1.0");  // it worked before: no fallback, the error is shown
    w.service.offers = {store::PcPackageAnswer{offer_of("1.1.0")}};
    // The first start fails with the case's reason, and the empty string lets the start after the
    // Retry succeed, so the script can close the window.
    w.runner.failures = {c.failure, ""};
    // Empty until an error has been seen. If no error ever shows, the comparison at the end fails,
    // where a plain bool could match the expected false by chance.
    std::optional<bool> offered;
    w.user.script = [&](const ui::StatusSnapshot& s) -> std::optional<UiCommand> {
      if (s.state == ui::states::kRunning) w.window.closed = true;
      // Only the first error is looked at and answered; any later call of the script leaves the
      // page alone.
      if (s.state != ui::states::kError || offered) return std::nullopt;
      offered = s.sign_in;
      return UiCommand::kRetry;
    };
    w.run();
    EXPECT_EQ(offered, c.sign_in);
  }
}

// The repair's question is answered only by a command sent for it: a command sent for the question
// before (the second click of a double click on Retry), for none, or for one not yet shown, arriving
// as the repair question shows, is dropped (and logged once), and nothing is backed up.
TEST(LaunchSequence, TheRepairIsNeverConfirmedByACommandSentForAnotherPrompt) {
  struct Case {
    const char* name;
    // Works out the id the stale command carries from the id of the repair question and that of
    // the question before it. For ids 7 and 6 the three rows send 6, 0 and 8.
    std::function<std::uint64_t(std::uint64_t shown, std::uint64_t before)> prompt;
  } cases[] = {
      {"the second click of the Retry before", [](std::uint64_t, std::uint64_t before) { return before; }},
      {"a command naming no prompt", [](std::uint64_t, std::uint64_t) { return std::uint64_t{0}; }},
      {"a prompt not shown yet", [](std::uint64_t shown, std::uint64_t) { return shown + 1; }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    World w;
    w.installed("1.0.0", std::nullopt, "1.0.0");
    // The first two failures show ordinary errors that the script answers with Retry. The third,
    // with no previous version to fall back to, brings the repair question.
    w.runner.failures = {"closed:start:2", "closed:start:2", "closed:start:2"};
    std::uint64_t before = 0;
    int repair_seen = 0;
    w.user.script = [&](const ui::StatusSnapshot& s) -> std::optional<UiCommand> {
      if (s.state != ui::states::kError) return std::nullopt;
      if (!s.repair) {
        // As `before` starts at 0, the first question's id must differ from 0 as well, the value
        // that a command naming no prompt carries.
        EXPECT_NE(s.prompt, before) << "each question has an id of its own";
        before = s.prompt;
        return UiCommand::kRetry;
      }
      // Two stale commands land in the slot as the repair question shows; then the user closes.
      if (repair_seen++ == 0) {
        // The commands go straight into the slot with an id chosen by the case. The Retry returned
        // further up is accepted as an answer to the question on the page, so it could not play
        // the stale one.
        for (int i = 0; i < 2; ++i) w.user.sent.push_back({UiCommand::kRetry, c.prompt(s.prompt, before)});
      } else {
        // The script gets here only if the same question is still being asked after the stale
        // commands, so closing now ends a wait that they failed to end.
        w.window.closed = true;
      }
      return std::nullopt;
    };
    w.run();
    EXPECT_EQ(w.snapshot.words(), (Words{"opening", "error closed:start:2", "opening", "error closed:start:2",
                                         "opening", "error closed:start:2 repair"}));
    EXPECT_EQ(w.workspace.backups, 0);
    // Two commands were sent, but one line is expected, so a row of stale clicks does not fill the
    // log.
    EXPECT_EQ(w.log.count(kEventCommandDropped), 1);
    EXPECT_GE(repair_seen, 2);
  }
}

// With no version to fall back to, the third failure in a row offers a repair instead of another
// plain Retry. Confirming it backs up first, then resets the state, then installs afresh; a failed
// backup stops the rest.
TEST(LaunchSequence, ThirdFailedStartWithoutFallbackOffersTheRepair) {
  struct Case {
    const char* name;
    bool backup_fails;
    Words seen;
  } cases[] = {
      {"the repair backs up and installs afresh",
       false,
       {"opening", "error closed:start:2", "opening", "error closed:start:2", "opening",
        "error closed:start:2 repair", "repairing", "opening", kRunning}},
      {"the backup fails",
       true,
       {"opening", "error closed:start:2", "opening", "error closed:start:2", "opening",
        "error closed:start:2 repair", "repairing", "error backup-failed"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    World w;
    w.installed("1.0.0", std::nullopt, "1.0.0");
    w.runner.failures = {"closed:start:2", "closed:start:2", "closed:start:2"};
    w.workspace.backup_fails = c.backup_fails;
    int retries = 0;
    w.user.script = [&](const ui::StatusSnapshot& s) -> std::optional<UiCommand> {
      if (s.state == ui::states::kRunning) w.window.closed = true;
      // In the failing case this ends the run. The three presses are spent by then, two on
      // ordinary errors and one on the repair question, so no Retry goes out for this error.
      if (s.state == ui::states::kError && s.reason == std::string("backup-failed")) w.window.closed = true;
      if (s.state == ui::states::kError && retries++ < 3) return UiCommand::kRetry;
      return std::nullopt;
    };
    w.run();
    EXPECT_EQ(w.snapshot.words(), c.seen);
    // The fake counts attempts, so a failed backup counts as one too. It also shows that the
    // failure is not followed by a second try of its own accord.
    EXPECT_EQ(w.workspace.backups, 1);
    EXPECT_TRUE(w.state.last().bad_versions.empty());  // nothing else to run: never marked bad
    if (!c.backup_fails) {
      // The state was reset and saved before the fresh install; the install came after it.
      bool saw_reset = false;
      // A default-made state remembers no version, no failure count and nothing that worked. One
      // save equal to it is enough, as later saves record the fresh install.
      for (const auto& saved : w.state.saves) saw_reset = saw_reset || saved == LauncherState{};
      EXPECT_TRUE(saw_reset);
      EXPECT_EQ(w.installer.installs, (Words{name("1.0.0")}));
      // The version's name would stand here if the old state were still in use. "null" shows that
      // the service is asked as on a first start.
      EXPECT_EQ(w.service.calls.back(), "pc-package 1.0.10 null");
      // A first install is checked quickly, but the one after a repair is checked deeply, even
      // though the reset has cleared the failure counts.
      EXPECT_EQ(w.check.checks.back(), name("1.0.0") + " deep");
      EXPECT_EQ(w.state.last().current, v("1.0.0"));
    } else {
      EXPECT_TRUE(w.log.has(kReasonBackupFailed));
      // Nothing may be replaced when the user's files could not be backed up first.
      EXPECT_TRUE(w.installer.installs.empty());
    }
  }
}

// What can happen once the app is up: it ends by itself, the user signs in again, the window
// crashes or the window is closed. Each case also follows where the window was sent and checks
// that every started app has been stopped.
TEST(LaunchSequence, WhileRunning) {
  struct Case {
    const char* name;
    std::function<void(World&)> setup;
    Words seen;
    Words log_tail;
    // The exact last requests, with nothing allowed between them, which is stricter than the log's
    // ordered words.
    Words service_tail;
    std::size_t starts;
    // The pages the window was sent to, each after the state that was published when it was: the
    // status page comes back while "running" is still the last state, before the next one.
    Words shown;
  } cases[] = {
      {.name = "the app ends: Retry starts it again",
       .setup =
           [](World& w) {
             // `n` lives inside the lambda and counts the calls made in the running state. The
             // first one makes the app exit with -11, which the page then shows as
             // "closed:run:-11", and the next one, after the restart, closes the window.
             w.user.script = [&w, n = 0](const ui::StatusSnapshot& s) mutable -> std::optional<UiCommand> {
               if (s.state == ui::states::kRunning && n++ == 0)
                 w.runner.apps.back()->status = -11;
               else if (s.state == ui::states::kRunning)
                 w.window.closed = true;
               // Retry starts the app again without a new request to the service. The last request
               // expected still says "null", where a new one would name the version that is now
               // installed.
               if (s.state == ui::states::kError) return UiCommand::kRetry;
               return std::nullopt;
             };
           },
       .seen = {"opening", kRunning, "error closed:run:-11", "opening", kRunning},
       .log_tail = {"running", "running", "window-closed", "exit-clean"},
       .service_tail = {"pc-package 1.0.10 null"},
       .starts = 2,
       .shown = {"opening " + kAppPage, "running " + kStatusPage, "opening " + kAppPage}},
      {.name = "the app ends, then sign-in: signed out, Retry pairs",
       .setup =
           [](World& w) {
             // Signing in from an error takes two steps. SignIn sends "pc-signout" and shows
             // "signed_out", and the Retry there starts the pairing, after which the package
             // request names the installed version.
             w.user.script = [&w, n = 0](const ui::StatusSnapshot& s) mutable -> std::optional<UiCommand> {
               if (s.state == ui::states::kRunning && n++ == 0)
                 w.runner.apps.back()->status = 0;
               else if (s.state == ui::states::kRunning)
                 w.window.closed = true;
               if (s.state == ui::states::kError && s.reason == std::string("closed:run:0"))
                 return UiCommand::kSignIn;
               if (s.state == ui::states::kError && s.reason == std::string("signed_out"))
                 return UiCommand::kRetry;
               return std::nullopt;
             };
           },
       .seen = {"opening", kRunning, "error closed:run:0", "error signed_out", "pending", "opening",
                kRunning},
       .log_tail = {"pair-started", "running"},
       .service_tail = {"pc-signout", "pc-start", "pair-check ABCDEF012345",
                        "pc-package 1.0.10 workspace-1.0.0"},
       .starts = 2,
       .shown = {"opening " + kAppPage, "running " + kStatusPage,
                 "pending " + kOrigin + "/desktop-login ABCDEF012345." + std::string(32, 'b'),
                 "pending " + kStatusPage, "opening " + kAppPage}},
      {.name = "sign-out fails",
       .setup =
           [](World& w) {
             // When the service cannot be reached the sign-out does not count as done: the page
             // shows "signout-failed" and no pairing begins.
             w.service.sign_out_answer = temporary();
             w.user.script = [&w, n = 0](const ui::StatusSnapshot& s) mutable -> std::optional<UiCommand> {
               if (s.state == ui::states::kRunning && n++ == 0) w.runner.apps.back()->status = 1;
               if (s.state == ui::states::kError && s.reason == std::string("closed:run:1"))
                 return UiCommand::kSignIn;
               if (s.state == ui::states::kError && s.reason == std::string("signout-failed"))
                 w.window.closed = true;
               return std::nullopt;
             };
           },
       .seen = {"opening", kRunning, "error closed:run:1", "error signout-failed"},
       .log_tail = {"running", "window-closed", "exit-clean"},
       .service_tail = {"pc-signout"},
       .starts = 1,
       .shown = {"opening " + kAppPage, "running " + kStatusPage}},
      {.name = "two window crashes are restarted",
       .setup =
           [](World& w) {
             // The numbers are window polls, not seconds. At 250 ms a poll these two crashes come
             // 7 polls, or 1.75 s, apart. The window is restarted without publishing a state or
             // sending it to the page again, so the expected lists show one "running" and one
             // page.
             w.window.crashes = {3, 10};
             w.user.script = [&w](const ui::StatusSnapshot& s) -> std::optional<UiCommand> {
               // Waits until both crashes are past, as closing the window earlier would leave the
               // second one untested.
               if (s.state == ui::states::kRunning && w.window.polls > 20) w.window.closed = true;
               return std::nullopt;
             };
           },
       .seen = {"opening", kRunning},
       .log_tail = {"running", "window-crashed", "window-crashed", "window-closed", "exit-clean"},
       .service_tail = {"pc-package 1.0.10 null"},
       .starts = 1,
       .shown = {"opening " + kAppPage}},
      {.name = "the window closed while the app starts: the app is stopped and not shown",
       .setup = [](World& w) { w.runner.on_start = [&w] { w.window.closed = true; }; },
       .seen = {"opening"},
       .log_tail = {"check-start", "installed", "window-closed", "exit-clean"},
       .service_tail = {"pc-package 1.0.10 null"},
       .starts = 1,
       .shown = {}},
      {.name = "three crashes within a minute end the run",
       .setup =
           [](World& w) {
             // The first and the third crash are 14 polls, or 3.5 s, apart, well within a minute,
             // so the third one ends the run instead of restarting the window.
             w.window.crashes = {3, 10, 17};
             // With no script nobody closes the window, so the run can end only through the crash
             // limit.
             w.user.script = {};
           },
       .seen = {"opening", kRunning},
       .log_tail = {"running", "window-crashed", "window-crashed", "window-crash-limit"},
       .service_tail = {"pc-package 1.0.10 null"},
       .starts = 1,
       .shown = {"opening " + kAppPage}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    World w;
    c.setup(w);
    w.run();
    EXPECT_EQ(w.snapshot.words(), c.seen);
    EXPECT_TRUE(in_order(w.log.lines, c.log_tail));
    // Makes sure the list is long enough before the next line steps back from its end, which would
    // otherwise go past its beginning.
    ASSERT_GE(w.service.calls.size(), c.service_tail.size());
    EXPECT_EQ(Words(w.service.calls.end() - static_cast<long>(c.service_tail.size()), w.service.calls.end()),
              c.service_tail);
    EXPECT_EQ(w.runner.starts.size(), c.starts);
    for (const auto& stopped : w.runner.stopped) EXPECT_TRUE(*stopped);  // no app outlives the run
    // Joins each page with the state that was last published when the window was sent there, so
    // that one list checks both the pages and their timing.
    Words shown;
    for (std::size_t k = 0; k < w.window.shows.size(); ++k)
      shown.push_back(w.window.states_at_show.at(k) + " " + w.window.shows[k]);
    EXPECT_EQ(shown, c.shown);
  }
}

// The same number of crashes as in the case that ends the run, but spread over 150 s. Each comes
// 75 s after the one before, so no minute holds two of them and each one is followed by a restart.
TEST(LaunchSequence, WindowCrashesMoreThanAMinuteApartDoNotEndTheRun) {
  World w;
  // Each poll of a running app's wait is 250 ms: crashes 300 polls (75 s) apart.
  w.window.crashes = {5, 305, 605};
  w.user.script = [&w](const ui::StatusSnapshot&) -> std::optional<UiCommand> {
    // The last crash is at poll 605, so closing after 700 leaves time for the third restart to be
    // seen.
    if (w.window.polls > 700) w.window.closed = true;
    return std::nullopt;
  };
  w.run();
  EXPECT_EQ(w.log.count(kEventWindowCrashed), 3);
  EXPECT_FALSE(w.log.has(kEventWindowCrashLimit));
  EXPECT_EQ(w.window.restarts, 3);
  EXPECT_TRUE(w.log.has(kEventWindowClosed));
}

// Reaching "running" is the moment at which an update is accepted: the highest working version is
// raised, the failure count is cleared and older versions are removed.
TEST(LaunchSequence, RunningUpdatesWhatWorkedAndKeepsOnlyCurrentAndPrevious) {
  struct Case {
    const char* name;
    std::optional<std::string> worked;
    std::string offered;
    std::string expected_worked;
    // The current version first and then the previous one, as the order is compared too.
    Words kept;
  } cases[] = {
      {.name = "an update becomes the highest that worked",
       .worked = "1.0.0",
       .offered = "1.1.0",
       .expected_worked = "1.1.0",
       .kept = {name("1.1.0"), name("1.0.0")}},
      {.name = "a lower one that runs does not lower it",
       .worked = "2.0.0",
       .offered = "1.1.0",
       .expected_worked = "2.0.0",
       .kept = {name("1.1.0"), name("1.0.0")}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    World w;
    // 0.9.0 starts out as the previous version. The update makes 1.0.0 the previous one, so 0.9.0
    // drops out of what is kept.
    w.installed("1.0.0", "0.9.0", c.worked);
    // A version on disk that the state does not mention, to show that the clean-up goes by what is
    // to be kept and not by a list of what to remove.
    w.workspace.versions.insert(name("0.8.0"));
    // Failures left from earlier tries of the offered version; its successful run has to clear
    // them.
    w.state.initial.failed_starts[name("1.1.0")] = 2;
    w.service.offers = {store::PcPackageAnswer{offer_of(c.offered)}};
    w.run();
    EXPECT_EQ(w.state.last().highest_worked, v(c.expected_worked));
    EXPECT_EQ(w.state.last().failed_starts.count(name("1.1.0")), 0u);
    EXPECT_EQ(w.workspace.kept_versions, c.kept);
    // Archives are kept for the current version and for the offered one. Here both are 1.1.0, so
    // the name appears twice, and the previous version's archive is not on the list.
    EXPECT_EQ(w.workspace.kept_archives, (Words{name("1.1.0"), name(c.offered)}));
    EXPECT_EQ(w.workspace.versions, (std::set<std::string>{name("1.1.0"), name("1.0.0")}));
  }
}

// The device is already signed in here, so the first page to fail is the app's own, after the app
// has been started. The run then ends with the message and must not leave the app behind.
TEST(LaunchSequence, AWindowThatCannotShowTheAppEndsTheRunWithItsMessage) {
  World w;
  w.window.show_fails = true;
  w.run();
  EXPECT_EQ(w.window.messages, (Words{"webapp-start"}));
  EXPECT_TRUE(w.log.has("webapp-start"));
  // The log uses the same word as the state, so this shows the run never counted as running.
  EXPECT_FALSE(w.log.has(ui::states::kRunning));
  // One start is expected, and the test must stop if there was none, as the next line reads the
  // first entry.
  ASSERT_EQ(w.runner.stopped.size(), 1u);
  EXPECT_TRUE(*w.runner.stopped[0]);
}

}  // namespace
}  // namespace rz::core
