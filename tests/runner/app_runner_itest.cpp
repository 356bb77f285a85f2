// The runner against real processes on both systems: the runner test app plays the web app (see its
// arguments in runner_test_app.cpp), rz-runner-test-host plays a launcher that can be killed.
#include "runner/app_runner.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <string>
#include <vector>

#include "app_runner_fixture.hpp"
#include "base/capped_file.hpp"
#include "platform/process.hpp"
#include "platform/socket.hpp"
#include "support/fake_clock.hpp"
#include "support/plain_http_server.hpp"

namespace rz::runner::test_support {
namespace {

using ::testing::HasSubstr;

// The value of "name=" in the app's seen.txt.
std::string seen_value(const std::string& seen, const std::string& name) {
  // The first "name=" anywhere in the text wins, not just one at the start of a line, so a name
  // must not end another name or occur in an earlier value. For "cwd=/a\nargs=x", "cwd" is found
  // at 0, its value starts at 4 and the newline at 6 leaves two characters.
  const auto at = seen.find(name + "=");
  // Differs from the "<unset>" that the app itself writes for a variable it did not get.
  if (at == std::string::npos) return "<missing>";
  const auto start = at + name.size() + 1;
  return seen.substr(start, seen.find('\n', start) - start);
}

TEST_F(AppRunnerTest, StartsTheEntryWithItsEnvironmentInTheVersionDirectory) {
  // Must be set before start(), since a child gets its environment when it is spawned.
  const test::ScopedEnv inherited("RZ_TEST_INHERITED", "from-launcher");
  AppRunner runner(log, system_clock(), settings());
  auto app = runner.start(launch({"--serve", "two words"}));
  ASSERT_TRUE(app) << app.error().code << " " << app.error().detail;
  EXPECT_EQ(app->port(), port);
  EXPECT_NE(app->pid(), 0U);
  // The app writes its own process id, so equality shows that pid() names the app and not some
  // process between it and the runner.
  EXPECT_EQ(app->pid(), written_pid("app.pid"));
  EXPECT_FALSE(app->ended());
  // The app finishes this file before it listens, so after a healthy start it can be read without
  // waiting.
  const std::string seen = test::read_file(paths.data / "seen.txt");
  const std::string cwd = seen_value(seen, "cwd");
  // Compares the directories themselves, not their spelling, so links in the path do not matter.
  // The bytes go through u8string because a plain string would be read in the local code page on
  // Windows.
  EXPECT_TRUE(fs::equivalent(fs::path(std::u8string(cwd.begin(), cwd.end())), version_dir)) << cwd;
  EXPECT_EQ(seen_value(seen, "args"), "--serve two words");
  EXPECT_TRUE(fs::equivalent(fs::u8path(seen_value(seen, "RZ_APP_DATA_DIR")), paths.data));
  EXPECT_EQ(seen_value(seen, "RZ_APP_PORT"), std::to_string(port));
  EXPECT_EQ(seen_value(seen, "RZ_LAUNCHER_VERSION"), "9.8.7");
  EXPECT_EQ(seen_value(seen, "PYTHONDONTWRITEBYTECODE"), "1");
  EXPECT_EQ(seen_value(seen, "RZ_TEST_INHERITED"), "from-launcher");
  app->stop();
  EXPECT_TRUE(quiet_log()) << ::testing::PrintToString(log.lines());
}

TEST_F(AppRunnerTest, APortThatSomethingListensOnIsBusyAndNothingStarts) {
  // Held until the test ends, so the port is taken throughout start().
  auto holder = platform::Listener::bind_loopback_v4(port, 1);
  ASSERT_TRUE(holder);
  AppRunner runner(log, system_clock(), settings());
  auto app = runner.start(launch({"--serve"}));
  ASSERT_FALSE(app);
  EXPECT_EQ(app.error().code, kPortBusy);
  // The pid file is the first thing the app writes, so its absence shows that the app never got
  // going.
  EXPECT_FALSE(fs::exists(paths.data / "app.pid"));
}

TEST_F(AppRunnerTest, AnEntryThatCannotBeStartedFails) {
  AppRunner runner(log, system_clock(), settings());
  auto app = runner.start(launch({}, "bin/missing"));
  ASSERT_FALSE(app);
  EXPECT_EQ(app.error().code, kAppStart);
  // The event is logged even though no process was there to be asked for its health.
  EXPECT_TRUE(log.has(kEventHealthFailed));
}

TEST_F(AppRunnerTest, APythonEntryWithoutPythonFailsAndTheLogSaysWhatWasLookedFor) {
  // The entry has to exist, or the failure could come from the missing file instead of the search
  // for Python.
  test::write_file(version_dir / "app.py", "");
  const fs::path empty = temp.path() / "no-python-here";
  fs::create_directories(empty);
  const std::u8string empty_text = empty.u8string();
  const std::string empty_utf8(empty_text.begin(), empty_text.end());
  // Filled inside the block and checked after it, so the changed PATH covers no more than the
  // start itself.
  std::optional<Result<RunningApp>> app;
  {
    const test::ScopedEnv path("PATH", empty_utf8.c_str());
    AppRunner runner(log, system_clock(), settings());
    app.emplace(runner.start(launch({}, "app.py")));
  }
  ASSERT_FALSE(*app);
  EXPECT_EQ(app->error().code, kAppStart);
  const auto words = log.lines();
  ASSERT_FALSE(words.empty());
  EXPECT_THAT(words.front(), ::testing::StartsWith("app-start: no Python; looked for "));
  EXPECT_THAT(words.front(), HasSubstr("on PATH"));
  EXPECT_TRUE(log.has(kEventHealthFailed));
}

TEST_F(AppRunnerTest, AnAppEndingBeforeItIsHealthyReportsItsExitStatus) {
  // Zero is a failure too: the app ended before it answered, whatever its code says.
  for (const int code : {3, 0, 255}) {
    SCOPED_TRACE(code);
    // A log of its own for each case, because the comparison below wants exactly one line and the
    // fixture's log would gather those of the earlier cases.
    CollectingLog case_log;
    AppRunner runner(case_log, system_clock(), settings());
    auto app = runner.start(launch({"--exit", std::to_string(code)}));
    ASSERT_FALSE(app);
    EXPECT_EQ(app.error().code, "closed:start:" + std::to_string(code));
    EXPECT_EQ(case_log.lines(), std::vector<std::string>{std::string(kEventHealthFailed)});
  }
}

TEST_F(AppRunnerTest, NoHealthyAnswerInTimeStopsTheAppAndItsChildren) {
  // Short enough to keep the test quick; the app idles without listening, so the whole limit is
  // used up.
  AppRunner runner(log, system_clock(), settings(milliseconds(1500)));
  auto app = runner.start(launch({"--no-health", "--grandchild"}));
  ASSERT_FALSE(app);
  EXPECT_EQ(app.error().code, kHealthTimeout);
  EXPECT_TRUE(log.has(kEventHealthFailed));
  const auto app_pid = written_pid("app.pid");
  ASSERT_NE(app_pid, 0U);
  // No waiting time here: the app must already be gone when start() returns its error.
  EXPECT_TRUE(gone(app_pid));
  // The grandchild may not have been started before the time-out; if it was, it is gone too.
  if (fs::exists(paths.data / "grandchild.pid")) {
    EXPECT_TRUE(gone(written_pid("grandchild.pid"), kWait));
  }
}

TEST_F(AppRunnerTest, TheHealthScheduleRunsOnTheInjectedClock) {
  test::FakeClock clock;
  // The default schedule, not the shortened one of settings(), can be tested because the fake
  // clock stands in for the real waiting.
  RunnerSettings defaults;
  AppRunner runner(log, clock, defaults);
  auto app = runner.start(launch({"--no-health"}));
  ASSERT_FALSE(app);
  EXPECT_EQ(app.error().code, kHealthTimeout);
  const auto sleeps = clock.sleeps();
  // Sleeps of other lengths are left out, so that just the pauses between probes count. With an
  // interval of 200 ms and a limit of 10 s, for example, 50 would be expected.
  const auto intervals = std::count(sleeps.begin(), sleeps.end(), defaults.health_interval);
  EXPECT_EQ(intervals, defaults.health_limit / defaults.health_interval);
}

TEST_F(AppRunnerTest, AnAppEndingWhileRunningIsReportedAndWhatItLeftIsStopped) {
  AppRunner runner(log, system_clock(), settings());
  // The app hands --ignore-input on to its grandchild. Without it the grandchild might end by
  // itself at the end of its input, and the check that it outlives the app would fail.
  auto app = runner.start(launch({"--exit-on-file", "7", "--grandchild", "--ignore-input"}));
  ASSERT_TRUE(app) << app.error().code << ": " << app.error().detail;
  const auto grandchild = written_pid("grandchild.pid");
  ASSERT_NE(grandchild, 0U);
  EXPECT_FALSE(app->ended());
  test::write_file(paths.data / "exit-now", "");
  const auto ended = app->wait_ended(kWait);
  ASSERT_TRUE(ended);
  // "run" marks an end after the healthy start; an end before it reads "closed:start:" instead.
  EXPECT_EQ(ended->code, "closed:run:7");
  // The orphaned grandchild is still contained and is ended with the rest.
  EXPECT_FALSE(gone(grandchild));
  app->stop();
  EXPECT_TRUE(gone(grandchild, kWait));
  // The stop that follows must not replace the recorded end of the app.
  EXPECT_EQ(app->ended()->code, "closed:run:7");
}

TEST_F(AppRunnerTest, StopEndsTheAppAndEverythingItStarted) {
  AppRunner runner(log, system_clock(), settings());
  auto app = runner.start(launch({"--grandchild"}));
  ASSERT_TRUE(app) << app.error().code << ": " << app.error().detail;
  // Copied before the stop, after which pid() gives 0.
  const auto app_pid = app->pid();
  const auto grandchild = written_pid("grandchild.pid");
  ASSERT_NE(grandchild, 0U);
  ASSERT_FALSE(gone(app_pid));
  ASSERT_FALSE(gone(grandchild));
  app->stop();
  EXPECT_TRUE(gone(app_pid));
  EXPECT_TRUE(gone(grandchild, kWait));
  // Stopped, not ended by itself.
  EXPECT_FALSE(app->ended());
  EXPECT_EQ(app->pid(), 0U);
  // A repeated stop, with nothing left to end, must do no harm.
  app->stop();
}

// The end of its input is the app's request to end: an app that ends then, with a code of its own,
// is not made to wait out the grace and is not killed.
TEST_F(AppRunnerTest, AStopClosesTheAppsInputAndTheAppEndsWithItsOwnCode) {
  constexpr milliseconds kGrace{20000};
  AppRunner runner(log, system_clock(), settings(kWait, kGrace));
  // With SIGTERM ignored, the end of input is the one polite request that can work, and code 5
  // shows that the app acted on it.
  auto app = runner.start(launch({"--no-term", "--eof-exit", "5", "--grandchild"}));
  ASSERT_TRUE(app) << app.error().code << ": " << app.error().detail;
  const auto grandchild = written_pid("grandchild.pid");
  ASSERT_NE(grandchild, 0U);
  const auto before = std::chrono::steady_clock::now();
  EXPECT_EQ(app->stop(), 5);
  // A quarter of the grace is 5 s: ample for a loaded machine, yet far from the 20 s that waiting
  // it out would take.
  EXPECT_LT(std::chrono::steady_clock::now() - before, kGrace / 4);
  EXPECT_TRUE(gone(grandchild));
  EXPECT_THAT(test::read_file(paths.webapp_log), HasSubstr("end-of-input"));
  EXPECT_EQ(app->stop(), 5);
}

// Another program that answers at the app's port between the free-port check and the app's own bind
// is not taken for the app.
TEST_F(AppRunnerTest, AHealthyAnswerFromAListenerOutsideTheAppsTreeIsPortTaken) {
  AppRunner runner(log, system_clock(), settings());
  // The app never listens; the test's own server takes the port once the app has started.
  auto started = std::async(std::launch::async, [&] {
    return runner.start(launch({"--no-health", "--ignore-input"}));
  });
  // Once the app has written its pid, the free-port check is past; a server started sooner could
  // make the result "busy" instead.
  ASSERT_NE(written_pid("app.pid"), 0U);
  test::PlainHttpServer other([](const std::string&) { return test::answer(200); }, port);
  ASSERT_TRUE(other.valid());
  auto app = started.get();
#ifdef _WIN32
  if (log.has(kEventPortOwnerUnknown)) GTEST_SKIP() << "this system does not tell whose a listener is";
#endif
  ASSERT_FALSE(app);
  EXPECT_EQ(app.error().code, kPortTaken);
  // Shows that the other server really was asked, so the error is not about a port where nobody
  // answered.
  EXPECT_GE(other.requests().size(), 1U);
  EXPECT_TRUE(log.has(kEventHealthFailed));
  EXPECT_TRUE(gone(written_pid("app.pid"), kWait));
}

TEST_F(AppRunnerTest, AKilledLauncherTakesTheAppAndItsChildrenWithIt) {
  auto host = platform::ChildProcess::spawn(test_host(), {version_dir.string(), temp.path().string(),
                                                          std::to_string(port), kAppEntry, "--grandchild"});
  ASSERT_TRUE(host) << host.error().code << ": " << host.error().detail;
  auto output = host->take_output();
  std::string line;
  std::byte b{};
  // Read byte by byte to stop right at the newline. If the host ends early, the read returns
  // something other than 1 and the check below fails instead of hanging.
  while (output.read(std::span(&b, 1)) == 1 && static_cast<char>(b) != '\n')
    line.push_back(static_cast<char>(b));
  ASSERT_THAT(line, ::testing::StartsWith("ready "));
  // "ready " is six characters long, so "ready 4312" gives 4312.
  const auto app_pid = static_cast<std::uint32_t>(std::stoul(line.substr(6)));
  const auto grandchild = written_pid("grandchild.pid");
  ASSERT_NE(grandchild, 0U);
  ASSERT_FALSE(gone(app_pid));
  ASSERT_FALSE(gone(grandchild));

  // The host gets no chance to call stop(), so the app and its child must end without any help
  // from it.
  host->kill_and_wait();
  EXPECT_TRUE(gone(app_pid, kWait));
  EXPECT_TRUE(gone(grandchild, kWait));
}

TEST_F(AppRunnerTest, TheAppsOutputGoesToACappedLog) {
  const struct {
    std::uintmax_t bytes;
    bool reset;  // the log reached its cap and started over
  } cases[] = {{64 * 1024, false}, {3 * kLogResetAtBytes, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.bytes);
    // An old log would already hold "spam-err-done" and end the wait below too soon.
    fs::remove(paths.webapp_log);
    port = free_port();
    AppRunner runner(log, system_clock(), settings());
    auto app = runner.start(launch({"--spam", std::to_string(c.bytes)}));
    // The app writes all its output before it serves, so a healthy start means the output has been
    // written, but not yet that it has reached the log.
    ASSERT_TRUE(app) << app.error().code << ": " << app.error().detail;
    // The last line written is standard error's.
    ASSERT_TRUE(test::eventually(
        [&] { return test::read_file(paths.webapp_log).find("spam-err-done") != std::string::npos; }, kWait));
    const std::string text = test::read_file(paths.webapp_log);
    EXPECT_EQ(text.starts_with(kLogResetLine), c.reset);
    if (c.reset) {
      // At most one chunk of output beyond the cap.
      EXPECT_LE(text.size(), kLogResetAtBytes + 64 * 1024);
    } else {
      // Both streams, whole.
      EXPECT_THAT(text, HasSubstr("spam-out-done"));
      // 65536 bytes make 65536 / 2048 = 32 rounds of 1024 bytes to each stream, 65536 in all, and
      // the two closing lines come on top.
      EXPECT_GE(text.size(), c.bytes);
    }
    app->stop();
  }
}

}  // namespace
}  // namespace rz::runner::test_support
