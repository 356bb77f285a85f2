// The runner's POSIX-only behaviour: Python and shell entries (tests/runner/data), deaths by signal,
// and the polite SIGTERM that stop() sends before it kills.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

#include "app_runner_fixture.hpp"
#include "platform/process.hpp"
#include "runner/app_runner.hpp"

namespace rz::runner::test_support {
namespace {

using ::testing::HasSubstr;

const fs::path kData = fs::path(RZ_TEST_SOURCE_DIR) / "tests/runner/data";

TEST_F(AppRunnerTest, StartsPythonAndShellEntriesInTheVersionDirectory) {
  fs::create_directories(version_dir / "app");
  fs::copy_file(kData / "app.py", version_dir / "app/main.py");
  fs::copy_file(kData / "helper.py", version_dir / "app/helper.py");
  fs::copy_file(kData / "start.sh", version_dir / "start.sh");
  for (const std::string entry : {"app/main.py", "start.sh"}) {
    SCOPED_TRACE(entry);
    fs::remove(paths.data / "seen.txt");
    AppRunner runner(log, system_clock(), settings());
    auto app = runner.start(launch({"two words"}, entry));
    ASSERT_TRUE(app) << app.error().code << " " << app.error().detail;
    const std::string seen = test::read_file(paths.data / "seen.txt");
    EXPECT_THAT(seen, HasSubstr("cwd=" + version_dir.string() + "\n"));
    EXPECT_THAT(seen, HasSubstr("args=two words\n"));
    EXPECT_THAT(seen, HasSubstr("RZ_APP_PORT=" + std::to_string(port) + "\n"));
    app->stop();
  }
  // The imported helper module left no byte code in the version directory.
  EXPECT_FALSE(fs::exists(version_dir / "app/__pycache__"));
  EXPECT_TRUE(quiet_log()) << ::testing::PrintToString(log.lines());
}

TEST_F(AppRunnerTest, AnAppKilledBySignalReportsMinusTheSignal) {
  for (const int signal : {9, 15}) {
    SCOPED_TRACE(signal);
    AppRunner runner(log, system_clock(), settings());
    auto app = runner.start(launch({"--signal", std::to_string(signal)}));
    ASSERT_FALSE(app);
    EXPECT_EQ(app.error().code, "closed:start:-" + std::to_string(signal));
  }
}

TEST_F(AppRunnerTest, StopAsksFirstAndKillsAfterTheGrace) {
  const struct {
    const char* name;
    std::vector<std::string> args;
    bool asked;  // the app ends by itself when asked
  } cases[] = {
      {"polite", {"--grandchild", "--ignore-input"}, true},
      {"stubborn", {"--grandchild", "--stubborn"}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(paths.data / "grandchild.pid");
    fs::remove(paths.webapp_log);
    // The last app's answered connections may keep its port from being bound again at once.
    port = free_port();
    AppRunner runner(log, system_clock(), settings());
    auto app = runner.start(launch(c.args));
    ASSERT_TRUE(app) << app.error().code << ": " << app.error().detail;
    const auto app_pid = app->pid();
    const auto grandchild = written_pid("grandchild.pid");
    ASSERT_NE(grandchild, 0U);
    app->stop();
    EXPECT_TRUE(gone(app_pid));
    EXPECT_TRUE(gone(grandchild));
    EXPECT_FALSE(app->ended());
    EXPECT_EQ(test::read_file(paths.webapp_log).find("asked-to-end") != std::string::npos, c.asked);
  }
}

// Only the listener that takes the connection to 127.0.0.1 decides whose the port is: another
// program's IPv6-only socket at the same port does not make the app's start "port-taken".
TEST_F(AppRunnerTest, AnIpv6OnlyListenerBesideTheAppsOwnIsNotTakenForIt) {
  const int other = ::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(other, 0);
  const int on = 1;
  ASSERT_EQ(::setsockopt(other, IPPROTO_IPV6, IPV6_V6ONLY, &on, sizeof on), 0);
  sockaddr_in6 address{};
  address.sin6_family = AF_INET6;
  address.sin6_addr = in6addr_any;
  address.sin6_port = htons(port);
  if (::bind(other, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(other, 1) != 0) {
    ::close(other);
    GTEST_SKIP() << "no IPv6 here";
  }
  AppRunner runner(log, system_clock(), settings());
  auto app = runner.start(launch({"--serve"}));
  ::close(other);
  ASSERT_TRUE(app) << app.error().code << " " << app.error().detail;
  app->stop();
}

// A helper that leaves the app's group and session (a double fork and setsid) and ignores SIGTERM
// still ends with the app, however the app's end comes.
TEST_F(AppRunnerTest, NothingTheAppStartsOutlivesItHoweverItDetaches) {
  constexpr milliseconds kGrace{300};
  const struct {
    const char* name;
    bool by_host;  // started by a launcher stand-in that is then killed with SIGKILL
    std::function<void(RunningApp&)> end;
  } cases[] = {
      {"stop", false, [](RunningApp& app) { app.stop(); }},
      {"the app dropped", false, [](RunningApp& app) { app = RunningApp(); }},
      {"the launcher killed", true, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(paths.data / "detached.pid");
    port = free_port();
    std::optional<RunningApp> app;
    std::optional<platform::ChildProcess> host;
    if (c.by_host) {
      auto spawned = platform::ChildProcess::spawn(
          test_host(), {version_dir.string(), temp.path().string(), std::to_string(port), kAppEntry,
                        "--detached-helper", "--ignore-input"});
      ASSERT_TRUE(spawned);
      host = std::move(*spawned);
    } else {
      AppRunner runner(log, system_clock(), settings(kWait, kGrace));
      auto started = runner.start(launch({"--detached-helper", "--ignore-input"}));
      ASSERT_TRUE(started) << started.error().code;
      app = std::move(*started);
    }
    const auto helper = written_pid("detached.pid");
    ASSERT_NE(helper, 0U);
    ASSERT_FALSE(gone(helper));
    ASSERT_NE(::getsid(static_cast<pid_t>(helper)), ::getsid(0)) << "the helper did not leave the session";
    if (c.by_host) {
      host->kill_and_wait();
    } else {
      c.end(*app);
    }
    EXPECT_TRUE(gone(helper, kGrace + milliseconds(1000)));
    if (!gone(helper)) ::kill(static_cast<pid_t>(helper), SIGKILL);
  }
}

}  // namespace
}  // namespace rz::runner::test_support
