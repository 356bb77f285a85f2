#include "platform/process.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <future>
#include <string>

namespace rz::platform {
namespace {

using namespace std::chrono_literals;

std::string read_all(PipeReader& reader) {
  std::string out;
  std::array<std::byte, 256> buffer{};
  for (long n; (n = reader.read(buffer)) > 0;) out.append(reinterpret_cast<const char*>(buffer.data()), n);
  return out;
}

TEST(ChildProcess, PipesBothWaysAndReportsTheExit) {
  auto child = ChildProcess::spawn("/bin/sh", {"-c", "read line; echo \"got:$line\"; exit 3"});
  ASSERT_TRUE(child) << child.error().detail;
  EXPECT_TRUE(child->running());
  ASSERT_TRUE(child->write_input("hello\n"));
  auto out = child->take_output();
  EXPECT_EQ(read_all(out), "got:hello\n");
  EXPECT_EQ(child->wait_for_exit(5s), 3);
  EXPECT_FALSE(child->running());
  // Writing to an ended child is an error, not a SIGPIPE that ends us.
  auto write = child->write_input(std::string(1 << 17, 'x'));
  ASSERT_FALSE(write);
  EXPECT_EQ(write.error().code, kPipeWrite);
}

TEST(ChildProcess, InheritsOnlyItsStandardStreams) {
  // A descriptor some library opened without close-on-exec, and a pipe of ours.
  const int stray = ::open("/dev/null", O_RDONLY);
  ASSERT_GE(stray, 0);
  auto child = ChildProcess::spawn("/bin/sh", {"-c", "ls /proc/$$/fd"});
  ::close(stray);
  ASSERT_TRUE(child);
  auto out = child->take_output();
  EXPECT_EQ(read_all(out), "0\n1\n2\n");
  EXPECT_EQ(child->wait_for_exit(5s), 0);
}

TEST(ChildProcess, WriteWithALimitGivesUpOnAChildThatStopsReading) {
  auto child = ChildProcess::spawn("/bin/sleep", {"30"});
  ASSERT_TRUE(child);
  const auto start = std::chrono::steady_clock::now();
  const auto written = child->write_input(std::string(1 << 20, 'x'), 300ms);
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error().code, kPipeTimeout);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
  child->kill_and_wait();
}

TEST(ChildProcess, KillEndsAHangingChildAndItsOutputCloses) {
  auto child = ChildProcess::spawn("/bin/sleep", {"30"});
  ASSERT_TRUE(child);
  auto out = child->take_output();
  EXPECT_EQ(child->wait_for_exit(50ms), std::nullopt);
  child->kill_and_wait();
  EXPECT_FALSE(child->running());
  std::array<std::byte, 9> frame{};
  EXPECT_FALSE(out.read_exact(frame));
}

TEST(ChildProcess, MissingProgramFails) {
  auto child = ChildProcess::spawn("/nonexistent/program", {});
  ASSERT_FALSE(child);
  EXPECT_EQ(child.error().code, kSpawn);
}

TEST(ProcessWatch, ReturnsWhenTheProcessEnds) {
  EXPECT_FALSE(ProcessWatch::open(0));
  auto child = ChildProcess::spawn("/bin/sleep", {"30"});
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
  EXPECT_EQ(exe->filename(), "t_platform_process_test");
  EXPECT_GT(current_process_id(), 0U);
}

}  // namespace
}  // namespace rz::platform
