// The runner against real processes: tests/runner/data/app.py plays the web app (see its arguments),
// rz-runner-test-host plays a launcher that can be killed.
#include "runner/app_runner.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <mutex>
#include <string>
#include <vector>

#include "base/capped_file.hpp"
#include "platform/process.hpp"
#include "platform/socket.hpp"
#include "support/fake_clock.hpp"
#include "support/files.hpp"
#include "support/temp_dir.hpp"
#include "support/test_helpers.hpp"

namespace rz::runner {
namespace {

namespace fs = std::filesystem;
using std::chrono::milliseconds;
using ::testing::HasSubstr;

const fs::path kData = fs::path(RZ_TEST_SOURCE_DIR) / "tests/runner/data";
const std::string kHost = std::string(RZ_TEST_BINARY_DIR) + "/tests/rz-runner-test-host";
constexpr milliseconds kWait{20000};

class CollectingLog final : public LogSink {
 public:
  void write(std::string_view message) noexcept override {
    std::lock_guard lock(mutex_);
    words_.emplace_back(message);
  }
  std::vector<std::string> words() const {
    std::lock_guard lock(mutex_);
    return words_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> words_;
};

std::uint16_t free_port() {
  auto listener = platform::Listener::bind_loopback_v4(0, 1);
  return listener ? listener->local_port().value_or(0) : 0;
}

// Gone: no such process, or only its exit status is left.
bool gone(int pid) {
  const std::string stat = test::read_file("/proc/" + std::to_string(pid) + "/stat");
  const auto paren = stat.rfind(')');
  return stat.empty() || paren == std::string::npos || stat.substr(paren + 2, 1) == "Z";
}

class AppRunnerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(create_data_folders(paths));
    fs::create_directories(version_dir / "app");
    fs::copy_file(kData / "app.py", version_dir / "app/main.py");
    fs::copy_file(kData / "helper.py", version_dir / "app/helper.py");
    fs::copy_file(kData / "start.sh", version_dir / "start.sh");
    ASSERT_NE(port, 0);
  }

  AppLaunch launch(std::vector<std::string> args, std::string entry = "app/main.py") const {
    package::Manifest manifest;
    manifest.entry = {std::move(entry), std::move(args)};
    manifest.health = {port, "/health"};
    return app_launch(paths, version_dir, manifest);
  }

  static RunnerSettings settings(milliseconds health_limit = kWait,
                                 milliseconds stop_grace = milliseconds(300)) {
    RunnerSettings s;
    s.health_limit = health_limit;
    s.stop_grace = stop_grace;
    s.launcher_version = "9.8.7";
    return s;
  }

  // A pid the app wrote into its data folder.
  int written_pid(std::string_view name) const {
    const fs::path file = paths.data / name;
    if (!test::eventually([&] { return fs::exists(file); }, kWait)) return -1;
    return std::stoi(test::read_file(file));
  }

  bool logged(std::string_view word) const {
    const auto words = log.words();
    return std::find(words.begin(), words.end(), word) != words.end();
  }

  test::TempDir temp;
  DataPaths paths = data_paths(temp.path());
  fs::path version_dir = paths.versions / "workspace-1.0.0";
  std::uint16_t port = free_port();
  CollectingLog log;
};

TEST_F(AppRunnerTest, StartsPythonAndDirectEntriesWithTheirEnvironmentInTheVersionDirectory) {
  const test::ScopedEnv inherited("RZ_TEST_INHERITED", "from-launcher");
  for (const std::string entry : {"app/main.py", "start.sh"}) {
    SCOPED_TRACE(entry);
    fs::remove(paths.data / "seen.txt");
    AppRunner runner(log, system_clock(), settings());
    auto app = runner.start(launch({"--serve", "two words"}, entry));
    ASSERT_TRUE(app) << app.error().code << " " << app.error().detail;
    EXPECT_EQ(app->port(), port);
    EXPECT_FALSE(app->ended());
    const std::string seen = test::read_file(paths.data / "seen.txt");
    EXPECT_THAT(seen, HasSubstr("cwd=" + version_dir.string() + "\n"));
    EXPECT_THAT(seen, HasSubstr("args=--serve two words\n"));
    EXPECT_THAT(seen, HasSubstr("RZ_APP_DATA_DIR=" + paths.data.string() + "\n"));
    EXPECT_THAT(seen, HasSubstr("RZ_APP_PORT=" + std::to_string(port) + "\n"));
    EXPECT_THAT(seen, HasSubstr("RZ_LAUNCHER_VERSION=9.8.7\n"));
    EXPECT_THAT(seen, HasSubstr("PYTHONDONTWRITEBYTECODE=1\n"));
    EXPECT_THAT(seen, HasSubstr("RZ_TEST_INHERITED=from-launcher"));
    app->stop();
  }
  // The imported helper module left no byte code in the version directory.
  EXPECT_FALSE(fs::exists(version_dir / "app/__pycache__"));
  EXPECT_TRUE(log.words().empty());
}

TEST_F(AppRunnerTest, APortThatSomethingListensOnIsBusyAndNothingStarts) {
  auto holder = platform::Listener::bind_loopback_v4(port, 1);
  ASSERT_TRUE(holder);
  AppRunner runner(log, system_clock(), settings());
  auto app = runner.start(launch({"--serve"}));
  ASSERT_FALSE(app);
  EXPECT_EQ(app.error().code, kPortBusy);
  EXPECT_FALSE(fs::exists(paths.data / "app.pid"));
}

TEST_F(AppRunnerTest, AnEntryThatCannotBeStartedFails) {
  AppRunner runner(log, system_clock(), settings());
  auto app = runner.start(launch({}, "bin/missing"));
  ASSERT_FALSE(app);
  EXPECT_EQ(app.error().code, kAppStart);
  EXPECT_TRUE(logged(kEventHealthFailed));
}

TEST_F(AppRunnerTest, AnAppEndingBeforeItIsHealthyReportsItsExitStatus) {
  const struct {
    std::vector<std::string> args;
    std::string code;
  } cases[] = {
      {{"--exit", "3"}, "closed:start:3"},
      {{"--exit", "0"}, "closed:start:0"},
      {{"--signal", "9"}, "closed:start:-9"},
      {{"--signal", "15"}, "closed:start:-15"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.code);
    CollectingLog case_log;
    AppRunner runner(case_log, system_clock(), settings());
    auto app = runner.start(launch(c.args));
    ASSERT_FALSE(app);
    EXPECT_EQ(app.error().code, c.code);
    EXPECT_EQ(case_log.words(), std::vector<std::string>{std::string(kEventHealthFailed)});
  }
}

TEST_F(AppRunnerTest, NoHealthyAnswerInTimeStopsTheAppAndItsChildren) {
  AppRunner runner(log, system_clock(), settings(milliseconds(1500)));
  auto app = runner.start(launch({"--no-health", "--grandchild"}));
  ASSERT_FALSE(app);
  EXPECT_EQ(app.error().code, kHealthTimeout);
  EXPECT_TRUE(logged(kEventHealthFailed));
  const int app_pid = written_pid("app.pid");
  ASSERT_GT(app_pid, 0);
  EXPECT_TRUE(gone(app_pid));
  // The grandchild may not have been started before the time-out; if it was, it is gone too.
  if (fs::exists(paths.data / "grandchild.pid")) {
    EXPECT_TRUE(gone(written_pid("grandchild.pid")));
  }
}

TEST_F(AppRunnerTest, TheHealthScheduleRunsOnTheInjectedClock) {
  test::FakeClock clock;
  RunnerSettings defaults;
  AppRunner runner(log, clock, defaults);
  auto app = runner.start(launch({"--no-health"}));
  ASSERT_FALSE(app);
  EXPECT_EQ(app.error().code, kHealthTimeout);
  const auto sleeps = clock.sleeps();
  const auto intervals = std::count(sleeps.begin(), sleeps.end(), defaults.health_interval);
  EXPECT_EQ(intervals, defaults.health_limit / defaults.health_interval);
}

TEST_F(AppRunnerTest, AnAppEndingWhileRunningIsReportedAndWhatItLeftIsStopped) {
  AppRunner runner(log, system_clock(), settings());
  auto app = runner.start(launch({"--exit-on-file", "7", "--grandchild"}));
  ASSERT_TRUE(app) << app.error().code;
  const int grandchild = written_pid("grandchild.pid");
  ASSERT_GT(grandchild, 0);
  EXPECT_FALSE(app->ended());
  test::write_file(paths.data / "exit-now", "");
  const auto ended = app->wait_ended(kWait);
  ASSERT_TRUE(ended);
  EXPECT_EQ(ended->code, "closed:run:7");
  // The orphaned grandchild is still contained and is ended with the rest.
  EXPECT_FALSE(gone(grandchild));
  app->stop();
  EXPECT_TRUE(gone(grandchild));
  EXPECT_EQ(app->ended()->code, "closed:run:7");
}

TEST_F(AppRunnerTest, StopEndsTheWholeGroupAskingFirstAndKillingAfterTheGrace) {
  const struct {
    const char* name;
    std::vector<std::string> args;
    bool asked;  // the app ends by itself when asked
  } cases[] = {
      {"polite", {"--grandchild"}, true},
      {"stubborn", {"--grandchild", "--stubborn"}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(paths.data / "grandchild.pid");
    fs::remove(paths.webapp_log);
    AppRunner runner(log, system_clock(), settings());
    auto app = runner.start(launch(c.args));
    ASSERT_TRUE(app) << app.error().code;
    const int app_pid = static_cast<int>(app->pid());
    const int grandchild = written_pid("grandchild.pid");
    ASSERT_GT(grandchild, 0);
    app->stop();
    EXPECT_TRUE(gone(app_pid));
    EXPECT_TRUE(gone(grandchild));
    EXPECT_FALSE(app->ended());
    EXPECT_EQ(test::read_file(paths.webapp_log).find("asked-to-end") != std::string::npos, c.asked);
  }
}

TEST_F(AppRunnerTest, AKilledLauncherTakesTheAppAndItsChildrenWithIt) {
  auto host = platform::ChildProcess::spawn(
      kHost, {version_dir.string(), temp.path().string(), std::to_string(port), "--grandchild"});
  ASSERT_TRUE(host);
  auto output = host->take_output();
  std::string line;
  std::byte b{};
  while (output.read(std::span(&b, 1)) == 1 && static_cast<char>(b) != '\n')
    line.push_back(static_cast<char>(b));
  ASSERT_THAT(line, ::testing::StartsWith("ready "));
  const int app_pid = std::stoi(line.substr(6));
  const int grandchild = written_pid("grandchild.pid");
  ASSERT_GT(grandchild, 0);
  ASSERT_FALSE(gone(app_pid));

  ::kill(static_cast<pid_t>(host->pid()), SIGKILL);
  EXPECT_TRUE(test::eventually([&] { return gone(app_pid) && gone(grandchild); }, kWait));
  host->kill_and_wait();
}

TEST_F(AppRunnerTest, TheAppsOutputGoesToACappedLog) {
  AppRunner runner(log, system_clock(), settings());
  auto app = runner.start(launch({"--spam", std::to_string(3 * kLogResetAtBytes)}));
  ASSERT_TRUE(app) << app.error().code;
  // Both streams arrive; the last line written is standard error's.
  ASSERT_TRUE(test::eventually(
      [&] { return test::read_file(paths.webapp_log).find("spam-err-done") != std::string::npos; }, kWait));
  const std::string text = test::read_file(paths.webapp_log);
  EXPECT_THAT(text, ::testing::StartsWith(std::string(kLogResetLine)));
  // At most one chunk of output beyond the cap.
  EXPECT_LE(text.size(), kLogResetAtBytes + 64 * 1024);
  EXPECT_THAT(text, HasSubstr("spam-out-done"));
  app->stop();
}

}  // namespace
}  // namespace rz::runner
