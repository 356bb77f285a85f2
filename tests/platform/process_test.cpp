#include "platform/process.hpp"

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <future>
#include <string>

#include "helper.hpp"

namespace rz::platform {
namespace {

using namespace std::chrono_literals;
using test::helper_program;
using test::read_all;

TEST(ChildProcess, PipesBothWaysAndReportsTheExit) {
  auto child = ChildProcess::spawn(helper_program(), {"echo-exit", "3"});
  ASSERT_TRUE(child) << child.error().detail;
  EXPECT_TRUE(child->running());
  ASSERT_TRUE(child->write_input("hello\n"));
  auto out = child->take_output();
  EXPECT_EQ(read_all(out), "got:hello\n");
  EXPECT_EQ(child->wait_for_exit(10s), 3);
  EXPECT_FALSE(child->running());
  // Writing to an ended child is an error, not a SIGPIPE that ends us.
  auto write = child->write_input(std::string(1 << 17, 'x'));
  ASSERT_FALSE(write);
  EXPECT_EQ(write.error().code, kPipeWrite);
}

// Arguments reach the child unchanged, also those that need quoting on a Windows command line.
TEST(ChildProcess, ArgumentsArriveUnchanged) {
  const std::vector<std::string> args = {"args",           "plain",      "",
                                         "two words",      "tab\there",  "quote\"inside",
                                         "\"quoted\"",     "trailing\\", "back\\\\\"slash",
                                         "C:\\dir with\\", "a\\\\b",     "-x=1"};
  auto child = ChildProcess::spawn(helper_program(), args);
  ASSERT_TRUE(child) << child.error().detail;
  auto out = child->take_output();
  std::string expected;
  for (std::size_t i = 1; i < args.size(); ++i) expected += args[i] + '\0';
  EXPECT_EQ(read_all(out), expected);
  EXPECT_EQ(child->wait_for_exit(10s), 0);
}

TEST(ChildProcess, KillEndsAHangingChildAndItsOutputCloses) {
  auto child = ChildProcess::spawn(helper_program(), {"sleep", "30000"});
  ASSERT_TRUE(child);
  auto out = child->take_output();
  EXPECT_EQ(child->wait_for_exit(50ms), std::nullopt);
  child->kill_and_wait();
  EXPECT_FALSE(child->running());
  std::array<std::byte, 9> frame{};
  EXPECT_FALSE(out.read_exact(frame));
}

TEST(ChildProcess, MissingProgramFails) {
  auto child = ChildProcess::spawn(helper_program().parent_path() / "no-such-program", {});
  ASSERT_FALSE(child);
  EXPECT_EQ(child.error().code, kSpawn);
}

TEST(ProcessWatch, ReturnsWhenTheProcessEnds) {
  EXPECT_FALSE(ProcessWatch::open(0));
  auto child = ChildProcess::spawn(helper_program(), {"sleep", "30000"});
  ASSERT_TRUE(child);
  auto watch = ProcessWatch::open(child->pid());
  ASSERT_TRUE(watch);
  auto done = std::async(std::launch::async, [&] { watch->wait(); });
  EXPECT_EQ(done.wait_for(100ms), std::future_status::timeout);
  child->kill_and_wait();
  EXPECT_EQ(done.wait_for(5s), std::future_status::ready);
  // Once it is gone (and reaped) it cannot be opened.
  EXPECT_FALSE(ProcessWatch::open(child->pid()));
}

TEST(CurrentProcess, ExecutableAndId) {
  auto exe = current_executable();
  ASSERT_TRUE(exe);
  EXPECT_TRUE(exe->is_absolute());
  EXPECT_EQ(exe->stem(), "t_platform_process_test");
  EXPECT_GT(current_process_id(), 0U);
}

}  // namespace
}  // namespace rz::platform
