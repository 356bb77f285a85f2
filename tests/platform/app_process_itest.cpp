// The contained app process on both systems, with the platform tests' helper as the app: a process
// group with a watcher on POSIX, a job object on Windows.
#include "platform/app_process.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <future>
#include <string>

#include "helper.hpp"
#include "platform/process.hpp"
#include "support/temp_dir.hpp"

namespace rz::platform {
namespace {

using namespace std::chrono_literals;
using test::helper_program;

// The app's output up to and including `lines` line breaks, or what came before the time-out.
std::string read_lines(AppProcess& app, int lines, std::chrono::milliseconds timeout = 10s) {
  std::string out;
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  std::array<std::byte, 256> buffer{};
  while (std::count(out.begin(), out.end(), '\n') < lines && std::chrono::steady_clock::now() < deadline) {
    const OutputChunk chunk = app.read_output(buffer, 100ms);
    out.append(reinterpret_cast<const char*>(buffer.data()), chunk.bytes);
    if (chunk.ended) break;
  }
  return out;
}

// True when the output reports its end within `timeout` (nothing else may come before it).
bool output_ends(AppProcess& app, std::chrono::milliseconds timeout = 10s) {
  std::array<std::byte, 16> buffer{};
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < deadline) {
    const OutputChunk chunk = app.read_output(buffer, 100ms);
    if (chunk.ended) return true;
    if (chunk.bytes > 0) return false;
  }
  return false;
}

TEST(AppProcess, RunsInItsDirectoryWithTheGivenEnvironment) {
  test::TempDir dir;
  // PATH exists in every environment: the given value must replace it, not stand beside it.
  auto app = AppProcess::start({helper_program(), {"describe", "PATH"}, dir.path(), {{"PATH", "one two"}}});
  ASSERT_TRUE(app) << app.error().detail;
  const std::string out = read_lines(*app, 2);
  EXPECT_EQ(app->wait_for_exit(10s), 0);
  EXPECT_TRUE(output_ends(*app)) << "something still holds the output of the ended app";
  const auto first_break = out.find('\n');
  ASSERT_NE(first_break, std::string::npos) << out;
  EXPECT_EQ(out.substr(0, first_break), "one two");
  const std::string directory = out.substr(first_break + 1, out.size() - first_break - 2);
  EXPECT_TRUE(std::filesystem::equivalent(
      std::filesystem::path(std::u8string(directory.begin(), directory.end())), dir.path()))
      << directory;
}

TEST(AppProcess, ADescendantLeftBehindEndsWithTheTree) {
  test::TempDir dir;
  auto app = AppProcess::start({helper_program(), {"spawn-grandchild"}, dir.path(), {}});
  ASSERT_TRUE(app) << app.error().detail;
  const std::string line = read_lines(*app, 1);
  ASSERT_FALSE(line.empty());
  const auto grandchild = static_cast<std::uint32_t>(std::stoul(line));
  auto watch = ProcessWatch::open(grandchild);
  ASSERT_TRUE(watch) << "grandchild " << grandchild;

  // The app ends at once; what it started lives on.
  EXPECT_EQ(app->wait_for_exit(10s), 0);
  EXPECT_TRUE(app->tree_alive());

  auto gone = std::async(std::launch::async, [&] { watch->wait(); });
  EXPECT_EQ(gone.wait_for(200ms), std::future_status::timeout);
  app = fail(kAppSpawn);  // the last owner lets go of the tree
  EXPECT_EQ(gone.wait_for(10s), std::future_status::ready) << "the grandchild outlived the tree";
}

#ifdef _WIN32
// Where the launcher's own job forbids a job for the app, the app runs without one, and its tree is
// still ended as a whole, by its parent links.
TEST(AppProcess, WithoutAJobTheTreeIsEndedByItsParentLinks) {
  test::TempDir dir;
  AppCommand command{helper_program(), {"spawn-grandchild"}, dir.path(), {}};
  command.own_job = false;
  auto app = AppProcess::start(command);
  ASSERT_TRUE(app) << app.error().detail;
  EXPECT_TRUE(app->job_unavailable());
  const std::string line = read_lines(*app, 1);
  ASSERT_FALSE(line.empty());
  auto watch = ProcessWatch::open(static_cast<std::uint32_t>(std::stoul(line)));
  ASSERT_TRUE(watch);
  EXPECT_EQ(app->wait_for_exit(10s), 0);
  // The orphan is found through the program it came from.
  EXPECT_TRUE(app->tree_alive());
  EXPECT_FALSE(watch->wait_for(200ms));
  app->kill_tree();
  EXPECT_TRUE(watch->wait_for(10s)) << "the grandchild outlived the tree";
  EXPECT_FALSE(app->tree_alive());
}
#endif

// However the launcher ends, even killed, the tree it contains ends with it.
TEST(AppProcess, TheTreeEndsWhenItsOwnerIsKilled) {
  auto owner = ChildProcess::spawn(helper_program(), {"contain"});
  ASSERT_TRUE(owner) << owner.error().detail;
  auto out = owner->take_output();
  const std::string line = test::read_line(out);
  ASSERT_FALSE(line.empty());
  auto watch = ProcessWatch::open(static_cast<std::uint32_t>(std::stoul(line)));
  ASSERT_TRUE(watch);
  auto gone = std::async(std::launch::async, [&] { watch->wait(); });
  EXPECT_EQ(gone.wait_for(200ms), std::future_status::timeout);
  owner->kill_and_wait();
  EXPECT_EQ(gone.wait_for(10s), std::future_status::ready) << "the app outlived its killed owner";
}

TEST(AppProcess, KillTreeEndsTheAppAndItsOutput) {
  test::TempDir dir;
  auto app = AppProcess::start({helper_program(), {"sleep", "30000"}, dir.path(), {}});
  ASSERT_TRUE(app) << app.error().detail;
  EXPECT_TRUE(app->tree_alive());
  EXPECT_EQ(app->wait_for_exit(50ms), std::nullopt);
  app->kill_tree();
  EXPECT_EQ(app->wait_for_exit(10s), -9);
  EXPECT_TRUE(output_ends(*app));
  EXPECT_FALSE(app->tree_alive());

  auto missing = AppProcess::start({dir / "no-such-program", {}, dir.path(), {}});
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().code, kAppSpawn);
}

}  // namespace
}  // namespace rz::platform
