#pragma once
// The runner tests' fixture: a data directory and a version directory holding the runner test app
// (runner_test_app.cpp, built for the system the tests run on) as a directly started entry.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "base/data_dir.hpp"
#include "base/log_sink.hpp"
#include "platform/process.hpp"
#include "platform/socket.hpp"
#include "runner/app_runner.hpp"
#include "support/files.hpp"
#include "support/recording_log.hpp"
#include "support/temp_dir.hpp"
#include "support/test_helpers.hpp"

namespace rz::runner::test_support {

namespace fs = std::filesystem;
using std::chrono::milliseconds;

constexpr milliseconds kWait{20000};

// The test programs built beside the test executable.
inline fs::path beside_tests(std::string_view name) {
  return platform::current_executable().value().parent_path() / name;
}
inline fs::path test_app() { return beside_tests(RZ_RUNNER_TEST_APP_NAME); }
inline fs::path test_host() { return beside_tests(RZ_RUNNER_TEST_HOST_NAME); }

// Where the fixture puts the test app inside the version directory.
inline const std::string kAppEntry = std::string("bin/") + RZ_RUNNER_TEST_APP_NAME;

// The log words the runner writes, collected.
using CollectingLog = rz::test::RecordingLog;

inline std::uint16_t free_port() {
  auto listener = platform::Listener::bind_loopback_v4(0, 1);
  return listener ? listener->local_port().value_or(0) : 0;
}

// True when process `pid` has ended (or ends within `within`); a process that is only waiting to be
// reaped counts as ended.
inline bool gone(std::uint32_t pid, milliseconds within = milliseconds(0)) {
  auto watch = platform::ProcessWatch::open(pid);
  return !watch || watch->wait_for(within);
}

class AppRunnerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(create_data_folders(paths));
    fs::create_directories(version_dir / "bin");
    fs::copy_file(test_app(), version_dir / path_from_entry(kAppEntry));
    ASSERT_NE(port, 0);
  }

  static fs::path path_from_entry(const std::string& entry) { return fs::path(entry).make_preferred(); }

  AppLaunch launch(std::vector<std::string> args, std::string entry = kAppEntry) const {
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

  // A pid the app wrote into its data folder; 0 when none came.
  std::uint32_t written_pid(std::string_view name) const {
    const fs::path file = paths.data / name;
    if (!test::eventually([&] { return fs::exists(file); }, kWait)) return 0;
    return static_cast<std::uint32_t>(std::stoul(test::read_file(file)));
  }

  // True when the runner logged nothing but (Windows under Wine, whose listener table names no
  // owners) that it could not tell whose the health port's listener was.
  bool quiet_log() const {
    const auto words = log.lines();
#ifdef _WIN32
    return std::all_of(words.begin(), words.end(),
                       [](const std::string& w) { return w == kEventPortOwnerUnknown; });
#else
    return words.empty();
#endif
  }

  test::TempDir temp;
  DataPaths paths = data_paths(temp.path());
  fs::path version_dir = paths.versions / "workspace-1.0.0";
  std::uint16_t port = free_port();
  CollectingLog log;
};

}  // namespace rz::runner::test_support
